import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";

import { saveArtifact } from "./support/artifacts";
import { hostMisuse } from "./support/cadHost";
import { dragFilesOnto } from "./support/dragFiles";
import { bookmarksOf, checkPdf, drawingWithLayouts, pageSizesMm, pdfsUnder } from "./support/drawings";
import { openShellOnCad, waitForToast, type Journey } from "./support/journey";
import { clickOn, retype, waitForNone, waitForText } from "./support/page-actions";
import { writeSheetSet, type SetSheet } from "./support/sheetSets";
import { startShellDisplay, stopShellDisplay, type ShellDisplay } from "./support/shellDisplay";

// Sheet sets as a user brings them to the real shell and publishes them, with its own Plot
// service and the real plug-in in the CAD host: a sheet-set file dragged from the file manager
// onto the sheet-set page (over the real XDND protocol) and another picked in the native file
// dialog (its scripted answers) become cards and are published into checked PDFs, one per
// sheet, with live progress and a history record. Then a drawing dragged onto the page becomes
// a virtual sheet set over its layouts, which the user regroups and renames in the editor and
// publishes merged: the PDF carries the edited subset name, page labels and page order.
const FILE = "sheet-set-sources";
const A3 = "ISO_A3_(420.00_x_297.00_MM)";
const A4 = "ISO_A4_(210.00_x_297.00_MM)";
const KEY = { control: "\uE009", space: "\uE00D", home: "\uE011", down: "\uE014", enter: "\uE007" };

const HARBOUR: SetSheet[] = [
  { id: "h1", number: "H-01", title: "Quay", media: A3 },
  { id: "h2", number: "H-02", title: "Pier", media: A3 },
];
const BRIDGE: SetSheet[] = [
  { id: "b1", number: "B-01", title: "Deck", media: A3 },
  { id: "b2", number: "B-02", title: "Pylon", media: A4 },
  { id: "b3", number: "B-03", title: "Abutment", media: A3 },
];
const EDITOR = "[data-testid=virtual-sheet-set-editor]";
const PUBLISH = { css: "[data-action-capsule] button", text: "Publish / Print (Ctrl+P)" };

describe("sheet sets in the shell", () => {
  let world: ShellDisplay;
  let journey: Journey | undefined;
  let shots = 0;
  // The dialog script is read by the shell from its start.
  const files = mkdtempSync(join(tmpdir(), "pelvar-sheetsets-"));
  const dialogScript = join(files, "dialogs.json");
  const sets = join(files, "Sets");
  const drawings = join(files, "Drawings");
  const out = join(files, "Published");
  const tower = join(drawings, "Tower.dwg");
  let dropped = "";
  let picked = "";
  let notes = "";

  beforeAll(async () => {
    mkdirSync(sets, { recursive: true });
    mkdirSync(drawings, { recursive: true });
    dropped = writeSheetSet(sets, "ss-harbour", "Harbour", HARBOUR);
    picked = writeSheetSet(sets, "ss-bridge", "Bridge", BRIDGE);
    notes = join(sets, "Read me.txt");
    writeFileSync(notes, "not a sheet set");
    // Two layouts of the "A" group, the first on A3 and the second on A4, and one on its own.
    writeFileSync(
      tower,
      drawingWithLayouts([
        { name: "A-101", handle: "1F", media: A3 },
        { name: "A-102", handle: "2F", media: A4 },
        { name: "S-001", handle: "3F", media: A3 },
      ]),
    );
    writeFileSync(dialogScript, JSON.stringify([{ dialog: "open", paths: [picked] }]));
    world = await startShellDisplay({ PELVAR_DIALOG_SCRIPT: dialogScript });
  });
  afterAll(async () => {
    const code = await journey?.host.process.stop();
    if (code !== 0 && journey) saveArtifact(FILE, "cad-host.log", journey.host.process.output());
    await stopShellDisplay(world, journey?.session);
    rmSync(files, { recursive: true, force: true });
  });

  const shot = (state: string) => journey!.shot(`${String(++shots).padStart(2, "0")}-${state}`);
  // What a failed step leaves to look at: the window, the last run's history record, the logs.
  afterEach(async (ctx) => {
    if (ctx.task.result?.state !== "fail" || !journey) return;
    await shot("failure").catch(() => undefined);
    const last = await journey.plot<{ items: Array<{ id: string }> }>("GET", "/api/publish-history?limit=1").catch(() => undefined);
    if (last?.items[0]) saveArtifact(FILE, "history.json", JSON.stringify(await journey.plot("GET", `/api/publish-history/${last.items[0].id}`).catch(String), null, 2));
    saveArtifact(FILE, "driver.log", world.driver.output());
    saveArtifact(FILE, "cad-host.log", journey.host.process.output());
  });

  const cards = (count: number) =>
    journey!.session.waitForScript<string[]>(
      `${count} sheet-set cards`,
      `const cards = [...document.querySelectorAll("article[data-card-id]")];
       return cards.length === ${count} && cards.every((c) => c.getAttribute("data-state") === "selected")
         ? cards.map((c) => c.getAttribute("aria-label") + " | " + c.textContent) : null;`,
      30_000,
    );
  const history = async () => (await journey!.plot<{ items: Array<Record<string, any>> }>("GET", "/api/publish-history?limit=5")).items;
  const treeNames = () => journey!.session.execute<string[]>(`return [...document.querySelectorAll('${EDITOR} [role="treeitem"] span[title]')].map((s) => s.textContent);`);
  const row = (name: string) => ({ css: `${EDITOR} [role="treeitem"]`, text: name });

  // Publishes what is selected and follows the run: the progress dialog while the named drawing
  // opens (slowed down in CAD, so the run is seen under way), then the results toast.
  async function publishWatching(slowDrawing: string, total: number): Promise<{ percentages: number[]; log: string; summary: string }> {
    const { session: page, host } = journey!;
    await host.control("fault", { call: "databaseDelay", match: { path: `*${slowDrawing}` }, delayMs: 3500 });
    try {
      // The page notes every percentage it shows during the run: read over WebDriver on a busy
      // machine, a reading could come after the slowed open and find the run finished, and a
      // starved web process may paint the drawing's log line and the end of the run at once.
      await page.execute(
        `window.__pelvarPercentages = [];
         const observer = new MutationObserver(() => {
           const shown = document.querySelector("[data-testid=publish-progress-percent]")?.textContent;
           const seen = window.__pelvarPercentages;
           if (shown && seen[seen.length - 1] !== shown) seen.push(shown);
           if (document.querySelector("[data-testid=results-toast]")) observer.disconnect();
         });
         observer.observe(document.documentElement, { subtree: true, childList: true, characterData: true });
         return null;`,
      );
      await clickOn(page, PUBLISH);
      const log = await waitForText(page, "the run to open the drawing", "[data-testid=publish-progress-log]", `Opening DWG: ${slowDrawing}`, 120_000);
      await shot(`publishing-${basename(slowDrawing, ".dwg").toLowerCase()}`);
      const summary = await waitForText(page, "the results of the run", "[data-testid=results-toast]", `${total}/${total}`, 180_000);
      const percentages = (await page.execute<string[]>("return window.__pelvarPercentages")).map((p) => Number(p.replace("%", "")));
      await shot(`published-${basename(slowDrawing, ".dwg").toLowerCase()}`);
      // Read, and closed rather than waited out.
      await clickOn(page, { css: "[data-testid=results-toast] button", text: "Close" });
      await waitForNone(page, "the results to close", "[data-testid=results-toast]");
      return { percentages, log, summary };
    } finally {
      await host.control("clearFaults");
    }
  }

  // The run as the history page lists it, opened to its documents: each [name, "done/total"].
  async function historyCard(taskId: string, documents: Array<[string, string]>): Promise<void> {
    const page = journey!.session;
    const card = `[data-task-id="${taskId}"]`;
    await clickOn(page, { css: '#sidebar-dock [data-tab="history"]' });
    await clickOn(page, { css: "button[aria-expanded]", text: "Expand", within: card });
    const lines = await page.waitForScript<string[]>(
      "the run's documents in the history",
      `const lines = [...document.querySelectorAll('${card} li')].map((li) => li.textContent);
       return lines.length === ${documents.length} ? lines : null;`,
      20_000,
    );
    documents.forEach(([name, count], i) => {
      expect(lines[i]).toContain(name);
      expect(lines[i]).toContain(`${count} · Success`);
    });
  }

  it("a dropped sheet-set file and one picked in the file dialog become cards", async () => {
    journey = await openShellOnCad(world, {
      file: FILE,
      drawings: ["layouts.dwg"],
      beforeCad: async (plot) => {
        await plot("POST", "/api/userprefs/batch", { saveDir: out, outputMode: "single" });
      },
    });
    const { session: page } = journey;
    await page.click('#sidebar-dock [data-tab="sheetset"]');
    await page.waitForScript("the sheet-set page", "return document.getElementById('sheetset-page-title') ? true : null", 30_000);
    await shot("sheet-set-empty");

    // The sheet-set file and a text file beside it, dragged together from the file manager.
    await dragFilesOnto(page, world.root.env, [dropped, notes]);
    const afterDrop = await cards(1);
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
    const afterPick = await cards(2);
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
    const recent = await journey.plot<Array<{ dstPath: string }>>("GET", "/api/sheetsets/history");
    expect(recent.map((h) => h.dstPath).sort()).toEqual([picked, dropped].sort());
  }, 240_000);

  it("the two sheet sets publish with live progress into one checked PDF per sheet, recorded in the history", async () => {
    const { host } = journey!;
    // The cards' order is the run's: the picked set first, so the dropped one opens second.
    const run = await publishWatching("Harbour.dwg", 5);
    // Live progress: the dialog showed the run under way, not only its start and end.
    expect(run.percentages.some((p) => p > 0 && p < 100)).toBe(true);
    expect(run.log).toContain("Opening DWG: Bridge.dwg");
    expect(run.log).toContain("Processed [3/3]: Abutment (created)");
    expect(run.summary).toContain("Published: 5/5");

    // One PDF per sheet, in a folder per sheet set, named after the sheet; each page on the
    // medium of its layout's page setup.
    const pdfs = pdfsUnder(out).sort();
    expect(pdfs.map((p) => p.slice(out.length + 1))).toEqual([
      "Bridge/B-01 - Deck.pdf",
      "Bridge/B-02 - Pylon.pdf",
      "Bridge/B-03 - Abutment.pdf",
      "Harbour/H-01 - Quay.pdf",
      "Harbour/H-02 - Pier.pdf",
    ]);
    for (const pdf of pdfs) checkPdf(pdf);
    expect(pdfs.map(pageSizesMm)).toEqual([[[420, 297]], [[210, 297]], [[420, 297]], [[420, 297]], [[420, 297]]]);

    const [task] = await history();
    expect(task).toMatchObject({ taskKind: "sheetset", status: "success", outputMode: "single", totalDocuments: 2, totalFrames: 5, successCount: 5, failureCount: 0 });
    expect(task!.namingTemplateId).toBe("tpl-sheetset-default");
    const record = await journey!.plot<{ documents: Array<Record<string, any>> }>("GET", `/api/publish-history/${task!.id}`);
    expect(record.documents.map((d) => [d.dwgName, d.dwgPath, d.status, d.successCount])).toEqual([
      ["Bridge.dst", picked, "success", 3],
      ["Harbour.dst", dropped, "success", 2],
    ]);
    // The run opened the sets' drawings and closed them again; the user's drawing stays.
    const documents = await host.control<Array<{ fileName: string }>>("documents");
    expect(documents.map((d) => basename(d.fileName))).toEqual(["layouts.dwg"]);
    expect(await hostMisuse(host)).toEqual([]);

    await historyCard(task!.id, [
      ["Bridge.dst", "3/3"],
      ["Harbour.dst", "2/2"],
    ]);
    await shot("dst-history");
  }, 300_000);

  it("a dropped drawing becomes a virtual sheet set that is regrouped and renamed in the editor and published merged in that order", async () => {
    const { session: page, plot } = journey!;
    await page.click('#sidebar-dock [data-tab="sheetset"]');
    await cards(2);
    // The sheet sets already published stay listed, out of this run.
    await clickOn(page, { css: "button", text: "Clear selections" });
    await waitForToast(page, "Cleared all sheet selections.");

    await dragFilesOnto(page, world.root.env, [tower]);
    await waitForText(page, "the drawing's virtual sheet set", 'article[data-card-type="virtual_dwg"]', "Selected: 3/3 sheets", 60_000);
    await waitForToast(page, "Read 1 DWG drawing sets.");
    await shot("virtual-card");

    // The editor, from the card's actions.
    await clickOn(page, { css: 'article[data-card-type="virtual_dwg"] button[aria-haspopup="menu"]' });
    await clickOn(page, { css: 'article[data-card-type="virtual_dwg"] [role="menuitem"]', text: "Edit sheet set structure" });
    await page.waitForScript("the editor", `return document.querySelector('${EDITOR} [role="tree"]') ? true : null`, 20_000);
    // The automatic grouping: the two "A-" layouts in subset "A", S-001 on its own.
    expect(await treeNames()).toEqual(["Tower", "A", "A-101", "A-102", "S-001"]);
    await shot("editor-opened");

    // The subset renamed; A-102 given a name of its own.
    await clickOn(page, row("A"));
    await retype(page, `${EDITOR} [data-name-field]`, "Architecture");
    await clickOn(page, row("A-102"));
    await page.waitForScript("the sheet's properties", `return document.querySelector('${EDITOR} [data-name-field]')?.value === "A-102" || null`);
    await retype(page, `${EDITOR} [data-name-field]`, "Sections");
    await clickOn(page, row("Sections"));
    expect(await treeNames()).toEqual(["Tower", "Architecture", "A-101", "Sections", "S-001"]);

    // Sections moved before A-101 from the keyboard: picked up with Space, the arrows step
    // through the places it may go, Enter drops it.
    await page.press(KEY.space);
    const announced = () => page.execute<string>(`return document.querySelector('${EDITOR} [data-testid="tree-announcement"]').textContent`);
    await page.press(KEY.home);
    for (let step = 0; step < 8 && !(await announced()).includes("Place before “A-101”"); step++) await page.press(KEY.down);
    expect(await announced()).toContain("Place before “A-101”");
    await shot("editor-moving");
    await page.press(KEY.enter);
    await page.waitForScript("the moved sheet", `return (document.querySelector('${EDITOR} [data-testid="tree-announcement"]').textContent || "").includes("Moved “Sections”") || null`);
    expect(await treeNames()).toEqual(["Tower", "Architecture", "Sections", "A-101", "S-001"]);
    await shot("editor-edited");

    await clickOn(page, { css: `${EDITOR} button`, text: "Save rules" });
    await waitForNone(page, "the editor to close", EDITOR);
    const stored = await plot<{ document: Record<string, any> }>("GET", `/api/sheetsets/virtual-dwg?dwgPath=${encodeURIComponent(tower)}`);
    const subset = stored.document.subsets.find((s: { name: string }) => s.name === "Architecture");
    expect(subset?.children).toEqual([
      { nodeType: "sheet", id: "sheet-2F" },
      { nodeType: "sheet", id: "sheet-1F" },
    ]);
    expect(stored.document.sheets.find((s: { id: string }) => s.id === "sheet-2F")).toMatchObject({ titleOverride: "Sections", layoutName: "A-102" });
    await waitForText(page, "the saved card", 'article[data-card-type="virtual_dwg"]', "Selected: 3/3 sheets");

    // Merged output, one PDF per top-level subset, chosen in the plot settings.
    await clickOn(page, { css: "[data-advanced-config-trigger]" });
    await clickOn(page, { css: "[data-testid=sheetset-advanced-panel] [role=radio]", text: "Merged Multi-Page" });
    // The list closes when anything scrolls, so its option is picked where it is, in the same
    // script that finds it: the rules can arrive after the list's first option shows. A list
    // that a scroll closed meanwhile (the cards settle after the save) is opened again, as a
    // user would.
    const ruleList = '[data-testid=sheetset-advanced-panel] [role="combobox"]';
    await clickOn(page, { css: ruleList, text: "Naming Rule" });
    await page.waitForScript(
      "the rule in the list",
      `const option = [...document.querySelectorAll('[role="listbox"] [role="option"]')].find((o) => (o.textContent || "").includes("Sheet Set - By Subset"));
       if (option) {
         option.click();
         return true;
       }
       if (!document.querySelector('[role="listbox"]')) {
         const trigger = [...document.querySelectorAll('${ruleList}')].find((b) => (b.getAttribute("aria-label") || b.textContent || "").includes("Naming Rule"));
         trigger?.click();
       }
       return null;`,
    );
    await waitForText(page, "the chosen rule", '[data-testid=sheetset-advanced-panel] [role="combobox"]', "Sheet Set - By Subset");
    await shot("merged-by-subset");
    await clickOn(page, { css: "[data-advanced-config-trigger]" });
    await waitForNone(page, "the plot settings to close", "[data-testid=sheetset-advanced-panel]");

    const run = await publishWatching("Tower.dwg", 3);
    expect(run.summary).toContain("Published: 3/3");

    // The subset's sheets in one PDF under its new name, in the edited order with their
    // edited names as bookmarks; the sheet at the root on its own.
    const folder = join(out, "Tower");
    expect(pdfsUnder(folder).map((p) => basename(p)).sort()).toEqual(["Architecture.pdf", "S-001.pdf"]);
    const merged = join(folder, "Architecture.pdf");
    for (const pdf of pdfsUnder(folder)) checkPdf(pdf);
    expect(bookmarksOf(merged)).toEqual(["Sections", "A-101"]);
    expect(pageSizesMm(merged)).toEqual([
      [210, 297],
      [420, 297],
    ]);
    expect(pageSizesMm(join(folder, "S-001.pdf"))).toEqual([[420, 297]]);
    // The sheet sets cleared before the run were left out of it.
    expect(pdfsUnder(out)).toHaveLength(7);

    const [task] = await history();
    expect(task).toMatchObject({ taskKind: "sheetset", status: "success", outputMode: "merge", totalDocuments: 1, totalFrames: 3, successCount: 3 });
    expect(task!.namingTemplateId).toBe("tpl-sheetset-structured");
    await historyCard(task!.id, [["Tower", "3/3"]]);
    await shot("virtual-history");
  }, 300_000);
});
