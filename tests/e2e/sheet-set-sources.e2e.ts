import { mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { saveArtifact } from "./support/artifacts";
import { openShellOnCad, waitForToast, type Journey } from "./support/journey";
import { startShellDisplay, stopShellDisplay, type ShellDisplay } from "./support/shellDisplay";

// Sheet-set sources as a user brings them to the real shell: a sheet-set file dragged from the
// file manager onto the sheet-set page (the desktop layer's scripted drop, since Xvfb has no
// drag source) and another picked in the native file dialog (its scripted answers) both
// become cards, read by the shell's own Plot service.
const FILE = "sheet-set-sources";

function sheetSet(id: string, name: string, sheets: Array<{ id: string; number: string; title: string }>): string {
  const rows = sheets
    .map((s) => `<sheet id="${s.id}" number="${s.number}" title="${s.title}"><layout name="${s.title}" handle="" fileName="${name}.dwg"/></sheet>`)
    .join("\n    ");
  return `<?xml version="1.0" encoding="UTF-8"?>
<vaskorSheetSet formatVersion="1">
  <sheetSet id="${id}" name="${name}" description="">
    <subset id="${id}-main" name="Main">
    ${rows}
    </subset>
  </sheetSet>
</vaskorSheetSet>
`;
}

describe("sheet-set files in the shell", () => {
  let world: ShellDisplay;
  let journey: Journey | undefined;
  // The shell watches for both files from its start.
  const files = mkdtempSync(join(tmpdir(), "pelvar-sheetsets-"));
  const dropFile = join(files, "drop.json");
  const dialogScript = join(files, "dialogs.json");
  const sets = join(files, "Sets");
  const dropped = join(sets, "Harbour.dst");
  const picked = join(sets, "Bridge.dst");
  const notes = join(sets, "Read me.txt");

  beforeAll(async () => {
    mkdirSync(sets, { recursive: true });
    writeFileSync(dropped, sheetSet("ss-harbour", "Harbour", [{ id: "h1", number: "H-01", title: "Quay" }, { id: "h2", number: "H-02", title: "Pier" }]));
    writeFileSync(picked, sheetSet("ss-bridge", "Bridge", [{ id: "b1", number: "B-01", title: "Deck" }, { id: "b2", number: "B-02", title: "Pylon" }, { id: "b3", number: "B-03", title: "Abutment" }]));
    writeFileSync(notes, "not a sheet set");
    writeFileSync(dialogScript, JSON.stringify([{ dialog: "open", paths: [picked] }]));
    world = await startShellDisplay({ PELVAR_DROP_SCRIPT: dropFile, PELVAR_DIALOG_SCRIPT: dialogScript });
  });
  afterAll(async () => {
    const code = await journey?.host.process.stop();
    if (code !== 0 && journey) saveArtifact(FILE, "cad-host.log", journey.host.process.output());
    await stopShellDisplay(world, journey?.session);
    rmSync(files, { recursive: true, force: true });
  });

  const cardNames = (journeyPage: Journey["session"], count: number) =>
    journeyPage.waitForScript<string[]>(
      `${count} sheet-set cards`,
      `const cards = [...document.querySelectorAll("article[data-card-id]")];
       return cards.length === ${count} && cards.every((c) => c.getAttribute("data-state") === "selected")
         ? cards.map((c) => c.getAttribute("aria-label") + " | " + c.textContent) : null;`,
      30_000,
    );

  it("a dropped sheet-set file and one picked in the file dialog become cards", async () => {
    journey = await openShellOnCad(world, { file: FILE, drawings: ["layouts.dwg"] });
    const { session: page, shot } = journey;
    try {
      await page.click('#sidebar-dock [data-tab="sheetset"]');
      await page.waitForScript("the sheet-set page", "return document.getElementById('sheetset-page-title') ? true : null", 30_000);
      await shot("sheet-set-empty");

      // The drop, as the file manager would hand it over: written aside, then moved into place.
      writeFileSync(`${dropFile}.part`, JSON.stringify({ paths: [dropped, notes], position: { x: 600, y: 400 } }));
      renameSync(`${dropFile}.part`, dropFile);
      const afterDrop = await cardNames(page, 1);
      expect(afterDrop[0]).toContain("Harbour.dst | ");
      expect(afterDrop[0]).toContain("Selected: 2/2 sheets");
      expect(afterDrop[0]).toContain(dropped);
      await waitForToast(page, "Ignored 1 unsupported files. Only DST, ZIP and DWG files are accepted.");
      await shot("sheet-set-dropped");

      // The import menu's sheet-set entry asks the native dialog, which answers from its script.
      await page.click("[data-import-menu] > button[aria-haspopup]");
      await page.waitForScript("the import menu", `return document.querySelector('[data-import-menu] [role="menu"]') ? true : null`, 10_000);
      await page.execute(
        `const item = [...document.querySelectorAll('[data-import-menu] [role="menuitem"]')].find((b) => b.textContent.includes("Import local sheet set (.dst)"));
         item.click(); return null;`,
      );
      const afterPick = await cardNames(page, 2);
      expect(afterPick[0]).toContain("Bridge.dst | ");
      expect(afterPick[0]).toContain("Selected: 3/3 sheets");
      expect(afterPick[1]).toContain("Harbour.dst | ");
      await waitForToast(page, "Loaded 3 layouts from DST.");
      await shot("sheet-set-picked");

      const asked = readFileSync(`${dialogScript}.log`, "utf8").trim().split("\n").map((line) => JSON.parse(line) as Record<string, unknown>);
      expect(asked).toHaveLength(1);
      expect(JSON.stringify(asked[0])).toContain("Select AutoCAD Sheet Set");
      expect(JSON.stringify(asked[0])).toContain("AutoCAD Sheet Set");
      // Both files are in the service's history the recent-files list reads.
      const history = await journey.plot<Array<{ dstPath: string }>>("GET", "/api/sheetsets/history");
      expect(history.map((h) => h.dstPath).sort()).toEqual([picked, dropped].sort());
    } catch (failure) {
      await shot("failure").catch(() => undefined);
      saveArtifact(FILE, "driver.log", world.driver.output());
      saveArtifact(FILE, "cad-host.log", journey.host.process.output());
      throw failure;
    }
  }, 240_000);
});
