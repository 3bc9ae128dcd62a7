import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { cadFixtures } from "./support/cadHost";
import { LOCALES, THEMES, type Theme } from "./support/fixture";
import { pdfsUnder, qpdf } from "./support/pdfs";
import { historyDetail, plotJson, publishHistory, type Json } from "./support/plotApi";
import { settledBox } from "./support/settled";
import { useStackWorld } from "./support/stackWorld";

// The virtual sheet-set editor and the sheet-set publish run on the real stack: the simulated
// CAD host with the built plug-in, the Plot service and the production build. Two drawings of
// three paper-space layouts each ("A-101", "A-102" group into subset "A"; "S-001" stays at the
// root) are imported as virtual sheet sets; one of them is the user's open drawing.
const FILE = "sheet-set-virtual";

/** A copy of the CAD stand-in's layout drawing with its layouts renamed into two groups. */
function writeDrawing(path: string) {
  const drawing = JSON.parse(readFileSync(join(cadFixtures, "layouts.dwg"), "utf8")) as { layouts: Array<Record<string, unknown>>; current: string };
  const names = ["A-101", "A-102", "S-001"];
  // Each layout's own page setup, which the run follows.
  const plot = { device: "DWG To PDF.pc3", media: "ISO_A3_(420.00_x_297.00_MM)", styleSheet: "monochrome.ctb", plotType: "layout" };
  drawing.layouts = drawing.layouts.map((layout, i) => ({ ...layout, name: names[i], tabOrder: i + 1, plot }));
  drawing.current = "S-001";
  writeFileSync(path, JSON.stringify(drawing));
}

describe("virtual sheet sets and the sheet-set publish run", () => {
  let tower = "";
  let site = "";
  const world = useStackWorld(FILE, {
    drawings(home) {
      const dir = join(home, "drawings");
      mkdirSync(dir, { recursive: true });
      tower = join(dir, "Tower.dwg");
      site = join(dir, "Site.dwg");
      writeDrawing(tower);
      writeDrawing(site);
      return [tower];
    },
    async reset() {
      await world.cad.control("clearFaults");
    },
  });

  const api = <T = Json,>(method: string, path: string, body?: unknown) => plotJson<T>(world.plot, method, path, body);
  const stored = (dwgPath: string) => api<{ document: Record<string, any> }>("GET", `/api/sheetsets/virtual-dwg?dwgPath=${encodeURIComponent(dwgPath)}`);
  const history = () => publishHistory(world.plot);
  const detail = (id: string) => historyDetail(world.plot, id);

  async function open(locale = "en-US", theme: Theme = "light"): Promise<Page> {
    const page = await world.openClient({ locale, theme, destination: "sheetset" });
    await page.locator("#sheetset-page-title").waitFor();
    return page;
  }

  /** Imports drawings through the desktop file dialog; each becomes a virtual sheet-set card. */
  async function importDrawings(page: Page, paths: string[]) {
    await page.evaluate((p) => (window as any).__PELVAR_FAKE__.handle("plugin:dialog|open", p), paths);
    await page.locator('button[aria-haspopup="menu"]').first().click();
    await page.locator('[role="menu"] [role="menuitem"]').nth(1).click();
    await expect.poll(() => page.locator('[data-card-type="virtual_dwg"]').count(), { timeout: 60_000 }).toBe(paths.length);
  }

  async function openEditor(page: Page, cardName: string) {
    const card = page.locator('[data-card-type="virtual_dwg"]', { hasText: cardName });
    await card.locator('button[aria-haspopup="menu"], button[aria-expanded]').last().click();
    await card.locator('[role="menu"] [role="menuitem"]').first().click();
    const editor = page.getByTestId("virtual-sheet-set-editor");
    await editor.waitFor();
    return editor;
  }
  const treeNames = (page: Page) => page.locator('[role="treeitem"] span[title]').allTextContents();
  const row = (page: Page, name: string) => page.locator('[role="treeitem"]', { has: page.locator(`span[title="${name}"]`) });

  it("the editor moves, groups, renames, undoes and saves; a save against a newer revision shows the conflict", async () => {
    const page = await open();
    await importDrawings(page, [tower]);
    const before = await stored(tower);
    await openEditor(page, "Tower");
    expect(await treeNames(page)).toEqual(["Tower", "A", "A-101", "A-102", "S-001"]);

    // Keyboard: S-001 picked up with Space lands before "A" with Enter.
    await row(page, "S-001").focus();
    await page.keyboard.press("Space");
    await expect.poll(() => page.getByTestId("tree-announcement").textContent()).toContain("Place before “A”");
    await page.keyboard.press("Enter");
    expect(await treeNames(page)).toEqual(["Tower", "S-001", "A", "A-101", "A-102"]);

    // A rename is one undo step; redo brings it back.
    await row(page, "A").click();
    await page.getByLabel("Name", { exact: true }).fill("Architecture");
    await page.keyboard.press("Tab");
    await page.getByRole("button", { name: "Undo" }).click();
    expect(await treeNames(page)).toContain("A");
    await page.getByRole("button", { name: "Redo" }).click();
    expect(await treeNames(page)).toContain("Architecture");

    // Grouping: a new subset at the root, and S-001 dragged into it.
    await row(page, "Tower").click();
    await page.getByRole("button", { name: "New subset" }).click();
    await expect.poll(() => page.evaluate(() => document.activeElement?.hasAttribute("data-name-field"))).toBe(true);
    await page.keyboard.type("General");
    await page.keyboard.press("Tab");
    const from = await row(page, "S-001").boundingBox();
    const into = await row(page, "General").boundingBox();
    await page.mouse.move(from!.x + 40, from!.y + from!.height / 2);
    await page.mouse.down();
    await page.mouse.move(from!.x + 40, from!.y + from!.height / 2 + 12, { steps: 3 });
    await page.mouse.move(into!.x + 60, into!.y + into!.height / 2, { steps: 6 });
    await page.mouse.up();
    expect(await treeNames(page)).toEqual(["Tower", "Architecture", "A-101", "A-102", "General", "S-001"]);
    await world.fx.screenshot(page, "editor", "moved-light-en-US");

    await page.getByRole("button", { name: "Save rules" }).click();
    await page.getByTestId("virtual-sheet-set-editor").waitFor({ state: "detached" });
    const saved = (await stored(tower)).document;
    expect(saved.revision).toBe(before.document.revision + 1);
    const subsetNamed = (name: string) => saved.subsets.find((s: { name: string }) => s.name === name);
    expect(saved.rootChildren.map((c: { id: string }) => c.id)).toEqual([subsetNamed("Architecture").id, subsetNamed("General").id]);
    expect(subsetNamed("General").children).toEqual([{ nodeType: "sheet", id: "sheet-1F" }]);

    // Someone else saves a newer revision; this draft's save is refused and reloads on request.
    await openEditor(page, "Tower");
    await row(page, "General").click();
    await page.getByLabel("Name", { exact: true }).fill("Mine");
    await page.keyboard.press("Tab");
    await api("PUT", "/api/sheetsets/virtual-dwg", {
      documentId: saved.documentId,
      dwgPath: saved.dwgPath,
      expectedRevision: saved.revision,
      name: "Tower (theirs)",
      topLevelSubsetNameExpression: "",
      rootChildren: saved.rootChildren,
      subsets: saved.subsets,
      sheets: saved.sheets.map((s: Record<string, unknown>) => ({ id: s.id, titleOverride: s.titleOverride, number: s.number })),
    });
    await page.getByRole("button", { name: "Save rules" }).click();
    await page.getByTestId("virtual-conflict").waitFor();
    expect(await page.getByRole("button", { name: "Save rules" }).isDisabled()).toBe(true);
    await world.fx.screenshot(page, "editor", "conflict-light-en-US");
    await page.getByRole("button", { name: "Reload and discard this draft" }).click();
    await page.getByTestId("virtual-conflict").waitFor({ state: "detached" });
    expect((await treeNames(page))[0]).toBe("Tower (theirs)");
    expect(await treeNames(page)).not.toContain("Mine");
  });

  it("publishes the selected sets with live progress into the expected PDFs, one history document per source", async () => {
    const out = join(world.plot.home, "out-publish");
    await api("POST", "/api/userprefs/batch", { saveDir: out, outputMode: "single" });
    // The second drawing opens slowly, so the run is seen under way.
    await world.cad.control("fault", { call: "databaseDelay", match: { path: "*Site.dwg" }, delayMs: 2000 });
    // The print-job report the run sends to the shell for the platform's statistics.
    const reports: Array<Record<string, any>> = [];
    world.fx.handlers.set("auth_report_print_job", (args: { payload: Record<string, any> }) => {
      reports.push(args.payload);
      return null;
    });
    const page = await open();
    await importDrawings(page, [tower, site]);
    await page.getByRole("button", { name: "Publish / Print (Ctrl+P)" }).click();
    const log = page.getByTestId("publish-progress-log");
    await expect.poll(async () => (await log.textContent().catch(() => "")) ?? "", { timeout: 120_000 }).toContain("Opening DWG: Site.dwg");
    const midway = Number((await page.getByTestId("publish-progress-percent").textContent())?.replace("%", ""));
    expect(midway).toBeGreaterThan(0);
    expect(midway).toBeLessThan(100);
    await page.getByTestId("results-toast").waitFor({ timeout: 120_000 });
    const faults = (await detail((await history())[0]!.id)).documents.map((d: Record<string, unknown>) => d.errorMessage);
    expect(await page.getByTestId("results-toast").textContent(), JSON.stringify(faults)).toContain("6/6");

    const pdfs = pdfsUnder(out);
    expect(pdfs).toHaveLength(6);
    for (const pdf of pdfs) expect(() => qpdf("--check", pdf)).not.toThrow();

    // One report of the whole run: every item published, named by its output file.
    await expect.poll(() => reports.length, { timeout: 10_000 }).toBe(1);
    expect(reports[0]).toMatchObject({ mode: "sheetset", outputCount: 6, successCount: 6, failureCount: 0, clientVersion: "1.0.1" });
    expect(reports[0]!.jobId).toMatch(/^job_[0-9a-f]{32}$/);
    expect(reports[0]!.namingResults.map((n: { result: string }) => n.result).sort()).toEqual(pdfs.map((p) => basename(p)).sort());

    const [task] = await history();
    expect(task).toMatchObject({ taskKind: "sheetset", status: "success", totalDocuments: 2, totalFrames: 6, successCount: 6 });
    const record = await detail(task!.id);
    expect(record.documents.map((d: Record<string, unknown>) => [d.dwgPath, d.status, d.frameTotal, d.successCount])).toEqual([
      [tower, "success", 3, 3],
      [site, "success", 3, 3],
    ]);
    // The results toast of a sheet-set run goes by itself.
    await page.getByTestId("results-toast").waitFor({ state: "detached", timeout: 15_000 });
  });

  it("a cancelled run stops before the next layout and is recorded as cancelled", async () => {
    const out = join(world.plot.home, "out-cancel");
    await api("POST", "/api/userprefs/batch", { saveDir: out, outputMode: "single" });
    // The second drawing takes a while to open, which holds the run there.
    await world.cad.control("fault", { call: "databaseDelay", match: { path: "*Site.dwg" }, delayMs: 8000 });
    const page = await open();
    await importDrawings(page, [tower, site]);
    await page.getByRole("button", { name: "Publish / Print (Ctrl+P)" }).click();
    const log = page.getByTestId("publish-progress-log");
    await expect.poll(async () => (await log.textContent().catch(() => "")) ?? "", { timeout: 120_000 }).toContain("Opening DWG: Site.dwg");
    await page.getByRole("button", { name: "Abort Task" }).click();
    await expect.poll(async () => (await log.textContent()) ?? "").toContain("Cancellation requested.");
    await expect.poll(async () => (await history())[0]?.status, { timeout: 60_000 }).toBe("cancelled");
    const [task] = await history();
    const record = await detail(task!.id);
    expect(record.documents.map((d: Record<string, unknown>) => d.status)).toEqual(["success", "cancelled"]);
    expect(task).toMatchObject({ successCount: 3, cancelledCount: 3 });
    expect(pdfsUnder(out)).toHaveLength(3);
    // The dialog says how the run ended and lets the user go.
    const dialog = page.getByRole("dialog", { name: "Publishing cancelled" });
    await dialog.waitFor({ timeout: 30_000 });
    expect(await page.getByRole("button", { name: "Abort Task" }).count()).toBe(0);
    for (const theme of THEMES) {
      await page.emulateMedia({ colorScheme: theme, reducedMotion: "reduce" });
      await world.fx.screenshot(page, "progress", `cancelled-${theme}-en-US`);
    }
    await dialog.getByRole("button", { name: "Close" }).click();
    await dialog.waitFor({ state: "detached" });
  });

  it("a run the Plot service refuses ends in that failure, can be dragged aside and is closed by the user", async () => {
    await api("POST", "/api/userprefs/batch", { saveDir: join(world.plot.home, "out-refused"), outputMode: "single" });
    await world.plot.faults({ fail: { [`POST /api/sheetsets/${world.clientId}/publish`]: 400 } });
    const page = await open();
    await importDrawings(page, [tower]);
    await page.getByRole("button", { name: "Publish / Print (Ctrl+P)" }).click();
    const dialog = page.getByRole("dialog", { name: "Publishing failed" });
    await dialog.waitFor({ timeout: 30_000 });
    expect(await page.getByTestId("publish-progress").getAttribute("data-outcome")).toBe("failed");
    expect(await dialog.textContent()).toContain("Error: HTTP 400");
    expect(await page.getByRole("button", { name: "Abort Task" }).count()).toBe(0);
    await expect.poll(async () => (await history())[0]?.status, { timeout: 30_000 }).toBe("failed");

    // The header moves the dialog, within the window. It is measured once its box holds still
    // (it springs into place, and stays centred if its log grows) and dragged where there is
    // room for it.
    const header = dialog.locator("[data-drag-handle]");
    const view = page.viewportSize()!;
    const before = await settledBox(page, dialog);
    const grip = (await header.boundingBox())!;
    const roomBelow = view.height - (before.y + before.height);
    const dy = roomBelow >= before.y ? Math.min(120, roomBelow) : -Math.min(120, before.y);
    expect(Math.abs(dy), "room to drag the dialog up or down").toBeGreaterThan(60);
    await page.mouse.move(grip.x + 40, grip.y + grip.height / 2);
    await page.mouse.down();
    await page.mouse.move(grip.x - 60, grip.y + grip.height / 2 + dy, { steps: 8 });
    // The drag follows the pointer once per frame, and a release ends it at the last move it
    // applied: release after two frames, as a hand does after it stops.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    await page.mouse.up();
    const after = (await dialog.boundingBox())!;
    expect(after.x).toBeLessThan(before.x - 50);
    expect(Math.sign(dy) * (after.y - before.y)).toBeGreaterThan(Math.abs(dy) * 0.8);
    await page.mouse.move(0, 0);
    await page.mouse.down();
    await page.mouse.move(2000, 2000, { steps: 4 });
    await page.mouse.up();
    const kept = (await dialog.boundingBox())!;
    expect(kept.x + kept.width).toBeLessThanOrEqual(view.width + 1);
    expect(kept.y + kept.height).toBeLessThanOrEqual(view.height + 1);

    await dialog.getByRole("button", { name: "Close" }).click();
    await dialog.waitFor({ state: "detached" });
  });

  for (const locale of LOCALES) {
    for (const theme of THEMES) {
      it(`a refused run's progress dialog in ${locale}, ${theme}`, async () => {
        await api("POST", "/api/userprefs/batch", { saveDir: join(world.plot.home, "out-refused"), outputMode: "single" });
        await world.plot.faults({ fail: { [`POST /api/sheetsets/${world.clientId}/publish`]: 400 } });
        const page = await open(locale, theme);
        await importDrawings(page, [tower]);
        await page.locator("[data-action-capsule] button:not([data-advanced-config-trigger])").click();
        await page.locator('[data-testid="publish-progress"][data-outcome="failed"]').waitFor({ state: "attached", timeout: 30_000 });
        await world.fx.screenshot(page, "progress", `failed-${theme}-${locale}`);
      });
    }
  }
  for (const locale of LOCALES) {
    for (const theme of THEMES) {
      it(`the editor, the plot settings panel, a run's progress and its results in ${locale}, ${theme}`, async () => {
        await api("POST", "/api/userprefs/batch", { saveDir: join(world.plot.home, `out-shots-${locale}-${theme}`), outputMode: "single" });
        await world.cad.control("fault", { call: "databaseDelay", match: { path: "*Site.dwg" }, delayMs: 3000 });
        const page = await open(locale, theme);
        const shot = (screen: string, state: string) => world.fx.screenshot(page, screen, `${state}-${theme}-${locale}`);
        await importDrawings(page, [tower, site]);
        await shot("sheet-set", "cards");

        await openEditor(page, "Tower");
        await shot("editor", "result");
        await page.locator('[role="treeitem"]').nth(2).focus();
        await page.keyboard.press("Space");
        await page.keyboard.press("ArrowDown");
        await shot("editor", "keyboard-move");
        await page.keyboard.press("Escape");
        await page.locator('[role="tab"]').nth(1).click();
        await shot("editor", "naming");
        await page.locator('[role="radio"]').nth(1).click();
        await shot("editor", "initial");
        await page.keyboard.press("Escape");
        await page.getByTestId("virtual-sheet-set-editor").waitFor({ state: "detached" });

        await page.locator("[data-advanced-config-trigger]").click();
        await page.getByTestId("sheetset-advanced-panel").waitFor();
        await shot("advanced", "panel");
        await page.locator("[data-advanced-config-trigger]").click();

        await page.locator("[data-action-capsule] button:not([data-advanced-config-trigger])").click();
        const log = page.getByTestId("publish-progress-log");
        await expect.poll(async () => (await log.textContent().catch(() => "")) ?? "", { timeout: 120_000 }).toContain("Site.dwg");
        await shot("progress", "mid-run");
        await page.getByTestId("results-toast").waitFor({ timeout: 120_000 });
        await shot("results", "toast");
      });
    }
  }
});
