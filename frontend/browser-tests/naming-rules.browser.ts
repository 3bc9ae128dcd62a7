import { copyFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { cadFixtures } from "./support/cadHost";
import { LOCALES, THEMES, type Theme } from "./support/fixture";
import { useStackWorld } from "./support/stackWorld";
import { waitForToast } from "./support/toasts";

// The rules library, the rule editor and rules files against the real Plot service, with the
// block attributes of a drawing open in the simulated CAD host (the real plug-in answers
// queryAllBlocks), reached through the home page's destination card.
const FILE = "naming-rules";

interface Template {
  id: string;
  name: string;
  builtInKey?: string | null;
  publishTarget: string;
  isDefault: boolean;
  singleFileFormula?: string;
}

describe("naming rules", () => {
  const world = useStackWorld(FILE, {
    drawings(home) {
      const drawings = join(home, "drawings");
      mkdirSync(drawings, { recursive: true });
      copyFileSync(join(cadFixtures, "titleblock.dwg"), join(drawings, "titleblock.dwg"));
      return [join(drawings, "titleblock.dwg")];
    },
    readyTimeoutMs: 60_000,
  });

  const templates = async (): Promise<Template[]> => (await (await world.plot.request("GET", "/api/templates")).json()) as Template[];

  async function openRules(locale = "en-US", theme: Theme = "light"): Promise<Page> {
    const page = await world.openClient({ locale, theme, destination: "settings_rules" });
    await page.locator("#naming-rules-title").waitFor();
    await page.locator("[data-rule-id]").first().waitFor();
    return page;
  }
  const toast = (page: Page, text: string | RegExp) => waitForToast(page, text);
  const row = (page: Page, id: string) => page.locator(`[data-rule-id="${id}"]`);

  it("creates a rule from a block attribute of the open drawing, sets a default, deletes a rule and restores the built-ins", async () => {
    const page = await openRules();
    const model = page.getByRole("group", { name: "Model printing rules" });
    await model.getByRole("button", { name: "New rule" }).click();
    const editor = page.getByRole("dialog", { name: "Output Naming Rule" });
    await editor.waitFor();
    await page.locator("#naming-name").fill("Delivery by drawing number");
    await page.locator("#naming-formula").click();
    await editor.getByRole("tab", { name: "Dynamic Blocks" }).click();
    await editor.getByRole("button", { name: "Scan attributes" }).click();
    await editor.getByRole("status").filter({ hasText: /^Detected 1 block\(s\) and 4 attribute\(s\)\.$/ }).waitFor();
    await editor.locator("li", { has: page.locator("code", { hasText: "[Block::TB::DRAWING_NO]" }) }).locator("button").first().click();
    await expect.poll(() => page.locator("#naming-formula").inputValue()).toBe("[Block::TB::DRAWING_NO]");
    await expect.poll(() => page.getByTestId("naming-preview").textContent()).toContain("DRAWING_NO.pdf");
    await world.fx.screenshot(page, "editor", "block-variable");

    await editor.getByRole("radio", { name: "Merged PDFs" }).click();
    await page.locator("#naming-mergeFormula").fill("Set-[frame.dwgname]");
    await page.locator("#naming-mergeLabel").fill("[Block::TB::DRAWING_NO]");
    await editor.getByRole("button", { name: "Save rule" }).click();
    await toast(page, "Created and activated new naming rule: Delivery by drawing number");
    await editor.waitFor({ state: "detached" });

    let stored = await templates();
    const created = stored.find((t) => t.name === "Delivery by drawing number")!;
    expect(created).toMatchObject({ publishTarget: "model", isDefault: true, singleFileFormula: "[Block::TB::DRAWING_NO]" });

    // Another rule becomes the default; the new one can then be deleted.
    await row(page, "tpl-default").getByRole("radio").check();
    await toast(page, /is now the default rule for this group/);
    await expect.poll(async () => (await templates()).find((t) => t.id === "tpl-default")?.isDefault).toBe(true);
    await row(page, created.id).getByRole("button", { name: "More actions" }).click();
    await page.getByRole("menuitem", { name: "Delete rule" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Delete rule" }).click();
    await toast(page, "Rule deleted.");
    stored = await templates();
    expect(stored.some((t) => t.id === created.id)).toBe(false);

    // A second rule becomes the default; a restore makes the built-ins the defaults again.
    await model.getByRole("button", { name: "New rule" }).click();
    await page.locator("#naming-name").fill("Temporary");
    await page.locator("#naming-formula").fill("[frame.index]");
    await editor.getByRole("radio", { name: "Merged PDFs" }).click();
    await page.locator("#naming-mergeFormula").fill("[frame.dwgname]");
    await page.locator("#naming-mergeLabel").fill("[frame.index]");
    await editor.getByRole("button", { name: "Save rule" }).click();
    await toast(page, "Created and activated new naming rule: Temporary");
    await page.getByRole("button", { name: "Restore defaults" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Restore defaults" }).click();
    await toast(page, "Default naming rules restored.");
    stored = await templates();
    const defaults = stored.filter((t) => t.isDefault).map((t) => [t.publishTarget, t.builtInKey]);
    expect(defaults).toEqual(expect.arrayContaining([["model", "tpl-default"], ["sheetset", "tpl-sheetset-default"]]));
    expect(defaults).toHaveLength(2);
    await expect.poll(() => page.locator("[data-rule-id]").count()).toBe(stored.length);
    expect(await row(page, "tpl-default").getByRole("radio").isChecked()).toBe(true);
  });

  it("exports a rules file and imports it back as copies; a double click starts one import", async () => {
    const page = await openRules();
    const before = (await templates()).length;
    let exported = "";
    world.fx.handlers.set("export_naming_rules_file", (args: { contents: string; fileName: string; title: string }) => {
      exported = args.contents;
      expect(args.fileName).toMatch(/^naming-rules-\d{4}-\d{2}-\d{2}\.json$/);
      return { status: "saved" };
    });
    await page.getByRole("button", { name: "Export" }).click();
    await toast(page, "Naming rules exported.");
    expect(JSON.parse(exported)).toMatchObject({ format: "vaskor-naming-rules", version: 1 });

    let imports = 0;
    let release: () => void = () => undefined;
    world.fx.handlers.set("import_naming_rules_file", async () => {
      imports += 1;
      await new Promise<void>((r) => (release = r));
      return { status: "selected", contents: exported };
    });
    await page.getByRole("button", { name: "Import" }).dblclick();
    await page.getByRole("button", { name: "Importing…" }).waitFor();
    expect(imports).toBe(1);
    release();
    await toast(page, `Imported ${before} rules.`);
    expect(imports).toBe(1);
    await expect.poll(async () => (await templates()).length).toBe(before * 2);
    await expect.poll(() => page.locator("[data-rule-id]").count()).toBe(before * 2);
  });

  it("reports an import that was stored but could not be listed again as committed", async () => {
    const page = await openRules();
    const shown = await page.locator("[data-rule-id]").count();
    const contents = await (await world.plot.request("GET", "/api/templates/export")).text();
    world.fx.handlers.set("import_naming_rules_file", () => ({ status: "selected", contents }));
    await world.plot.faults({ fail: { "GET /api/templates": 503 } });
    await page.getByRole("button", { name: "Import" }).click();
    await toast(page, /but the list could not refresh\. Refresh the page; do not import again\./);
    await world.plot.faults({ fail: null });
    expect((await templates()).length).toBe(shown + JSON.parse(contents).rules.length);
    expect(await page.locator("[data-rule-id]").count()).toBe(shown);
  });

  for (const locale of LOCALES) {
    for (const theme of THEMES) {
      it(`the library, the editor's block drawer and its menus in ${locale}, ${theme}`, async () => {
        const page = await openRules(locale, theme);
        const shot = (screen: string, state: string) => world.fx.screenshot(page, screen, `${state}-${theme}-${locale}`);
        await page.locator("[data-rule-id] button[aria-expanded]").first().click();
        await shot("rules-library", "expanded");
        await page.locator('section[aria-labelledby="naming-rules-title"] header button').first().click();
        await page.getByRole("alertdialog").waitFor();
        await shot("rules-library", "restore-dialog");
        await page.getByRole("alertdialog").getByRole("button").last().click();
        await page.getByRole("alertdialog").waitFor({ state: "detached" });
        await page.locator("[data-rule-id] button[aria-label]").first().click();
        const editor = page.locator('[role="dialog"][aria-modal="true"]');
        await editor.waitFor();
        await page.locator("#naming-formula").click();
        await editor.locator('[role="tab"]').last().click();
        await editor.locator("button[aria-busy]").first().click();
        await editor.getByRole("combobox").waitFor();
        await editor.getByRole("combobox").click();
        await editor.getByRole("combobox").press("ArrowDown");
        await shot("editor", "block-picker");
        await editor.getByRole("combobox").press("Enter");
        await editor.locator('button[aria-haspopup="listbox"]').first().click();
        await editor.locator('[role="listbox"]').waitFor();
        await shot("editor", "transform-menu");
      });
    }
  }
});
