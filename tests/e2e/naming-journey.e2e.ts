import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";

import { saveArtifact } from "./support/artifacts";
import { openShellOnCad, waitForToast, type Journey } from "./support/journey";
import { clickText } from "./support/mainWindow";
import { startShellDisplay, stopShellDisplay, type ShellDisplay } from "./support/shellDisplay";
import type { Session } from "./support/webdriver";

// Naming rules as a user carries them to another machine: a rule written in the editor of
// one shell from a title-block attribute the editor scans in the open drawing, exported
// through the save dialog, then imported through the open dialog by a second shell with a
// fresh home, where it is listed with its formulas. Dialogs answer in their scripted test mode.
const FILE = "naming-journey";
const RULE = "Delivery by drawing number";

interface Template {
  name: string;
  publishTarget: string;
  singleFileFormula: string;
  mergeFileFormula: string;
  mergeLabelFormula: string;
}

// On a fresh home the console first offers the workflow chooser; the user closes it, which
// opens the current drawing's page, and comes back to the console for the rules.
async function openRulesPage(session: Session): Promise<void> {
  await session.waitForScript("the workflow chooser of a fresh home", `return document.querySelector("[data-card]") ? true : null`, 30_000);
  await session.execute(`document.querySelector("[data-card]").closest('[role="dialog"]').querySelector('button[aria-label="Close"]').click(); return null;`);
  await session.waitForScript("the chooser to close", `return document.querySelector("[data-card]") ? null : true`, 15_000);
  await session.click('[data-tab="console"]');
  await session.waitForScript("the console", `return document.querySelector('[data-destination="settings_rules"]') ? true : null`, 15_000);
  await session.click('[data-destination="settings_rules"]');
  await session.waitForScript("the naming rules library", `return document.getElementById("naming-rules-title") && document.querySelector("[data-rule-id]") ? true : null`, 30_000);
}

// A world of its own for each home; stops its CAD host, Plot service, shell and display.
async function stop(world: ShellDisplay | undefined, journey: Journey | undefined) {
  await journey?.host.process.stop();
  await stopShellDisplay(world, journey?.session);
}

describe("naming rules carried to a fresh home", () => {
  const files = mkdtempSync(join(tmpdir(), "pelvar-rules-journey-"));
  const exported = join(files, "Delivery rules.json");
  let worlds: Array<[ShellDisplay | undefined, Journey | undefined]> = [];

  afterAll(async () => {
    for (const [world, journey] of worlds) await stop(world, journey);
    rmSync(files, { recursive: true, force: true });
  });

  it("writes a rule from a title-block attribute in the editor, exports it, and imports it in a second shell on a new HOME", async () => {
    // First home: write the rule and export the library.
    const saveScript = join(files, "save.json");
    writeFileSync(saveScript, JSON.stringify([{ dialog: "save", path: exported }]));
    const first = await startShellDisplay({ PELVAR_SHELL_EXECUTABLE: process.env.PELVAR_TEST_SHELL_BIN, PELVAR_DIALOG_SCRIPT: saveScript });
    worlds.push([first, undefined]);
    const a = await openShellOnCad(first, { file: FILE, drawings: ["titleblock.dwg"], arrive: "console" });
    worlds[0] = [first, a];
    const page = a.session;
    try {
      await openRulesPage(page);
      await page.execute(
        `[...document.querySelector('[role="group"][aria-label="Model printing rules"]').querySelectorAll("button")].find((b) => b.textContent.includes("New rule")).click(); return null;`,
      );
      await page.waitForScript("the rule editor", `return document.getElementById("naming-name") ? true : null`, 15_000);
      await page.type("#naming-name", RULE);
      await page.click("#naming-formula");
      await clickText(page, "Dynamic Blocks", '[role="tab"]');
      await clickText(page, "Scan attributes");
      await page.waitForScript(
        "the scanned title block",
        `return [...document.querySelectorAll('[role="status"]')].some((s) => s.textContent === "Detected 1 block(s) and 4 attribute(s).") || null`,
        30_000,
      );
      await page.execute(
        `const code = [...document.querySelectorAll("li code")].find((c) => c.textContent === "[Block::TB::DRAWING_NO]");
         code.closest("li").querySelector("button").click(); return null;`,
      );
      await page.waitForScript("the inserted attribute token", `return document.getElementById("naming-formula").value === "[Block::TB::DRAWING_NO]" || null`, 10_000);
      await page.type("#naming-formula", "-[frame.index]");
      await page.waitForScript("the preview", `const p = document.querySelector('[data-testid="naming-preview"]'); return p && p.textContent.includes("DRAWING_NO-01.pdf") ? true : null`, 10_000);
      await a.shot("editor-block-attribute");
      await clickText(page, "Merged PDFs", '[role="radio"]');
      await page.waitForScript("the merged fields", `return document.getElementById("naming-mergeFormula") ? true : null`, 10_000);
      await page.type("#naming-mergeFormula", "Set-[frame.dwgname]");
      await page.type("#naming-mergeLabel", "[Block::TB::DRAWING_NO]");
      await clickText(page, "Save rule");
      await waitForToast(page, `Created and activated new naming rule: ${RULE}`);
      await a.shot("library-with-rule");

      await clickText(page, "Export");
      await waitForToast(page, "Naming rules exported.");
      const file = JSON.parse(readFileSync(exported, "utf8")) as { format: string; version: number; rules: Template[] };
      expect(file).toMatchObject({ format: "vaskor-naming-rules", version: 1 });
      expect(file.rules.filter((r) => r.name === RULE)).toHaveLength(1);
      const requests = readFileSync(`${saveScript}.log`, "utf8").trim().split("\n").map((line) => JSON.parse(line));
      expect(requests.map((r) => [r.dialog, r.parent])).toEqual([["save", "main"]]);
      expect(requests[0].defaultName).toMatch(/^naming-rules-\d{4}-\d{2}-\d{2}\.json$/);
    } catch (failure) {
      await a.shot("first-home-failure").catch(() => undefined);
      saveArtifact(FILE, "first-driver.log", first.driver.output());
      throw failure;
    }
    await stop(first, a);
    worlds = [];

    // Second home: nothing of the first, then the file imported.
    const openScript = join(files, "open.json");
    writeFileSync(openScript, JSON.stringify([{ dialog: "open", paths: [exported] }]));
    const second = await startShellDisplay({ PELVAR_SHELL_EXECUTABLE: process.env.PELVAR_TEST_SHELL_BIN, PELVAR_DIALOG_SCRIPT: openScript });
    worlds.push([second, undefined]);
    expect(second.root.home).not.toBe(first.root.home);
    const b = await openShellOnCad(second, { file: FILE, drawings: ["titleblock.dwg"], arrive: "console" });
    worlds[0] = [second, b];
    try {
      const before = await b.plot<Template[]>("GET", "/api/templates");
      expect(before.some((t) => t.name === RULE)).toBe(false);
      await openRulesPage(b.session);
      await clickText(b.session, "Import");
      await waitForToast(b.session, "Imported ");
      const after = await b.plot<Template[]>("GET", "/api/templates");
      expect(after.filter((t) => t.name === RULE)).toEqual([
        expect.objectContaining({
          publishTarget: "model",
          singleFileFormula: "[Block::TB::DRAWING_NO]-[frame.index]",
          mergeFileFormula: "Set-[frame.dwgname]",
          mergeLabelFormula: "[Block::TB::DRAWING_NO]",
        }),
      ]);
      await b.session.waitForScript("the imported rule in the library", `return [...document.querySelectorAll("[data-rule-id]")].some((r) => r.textContent.includes(${JSON.stringify(RULE)})) || null`, 15_000);
      await b.shot("second-home-imported");
    } catch (failure) {
      await b.shot("second-home-failure").catch(() => undefined);
      saveArtifact(FILE, "second-driver.log", second.driver.output());
      throw failure;
    }
  }, 480_000);
});
