import { copyFileSync, existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { cadFixtures } from "./support/cadHost";
import { launchIntent, LOCALES, THEMES, type Theme } from "./support/fixture";
import { overflowOfScrollArea } from "./support/pageScroll";
import { useStackWorld } from "./support/stackWorld";
import { writeZip } from "./support/zipArchive";
import { waitForToast } from "./support/toasts";

// Sheet-set sources on the real stack: the Plot service reads a sheet-set file and an archive
// of one, and the simulated CAD host with the built plug-in lists a drawing's layouts (open in
// CAD and closed on disk). Each source becomes a card; the drawer shows the tree and the
// properties dialog the values the file holds.
const FILE = "sheet-set-sources";
const TOWER = resolve(__dirname, "fixtures", "Tower.dst");

describe("sheet-set sources", () => {
  let home = "";
  let towerDst = "";
  let openDrawing = "";
  let closedDrawing = "";
  let heldDrawing = "";
  const world = useStackWorld(FILE, {
    drawings(serviceHome) {
      home = serviceHome;
      const sets = join(home, "sets");
      mkdirSync(sets, { recursive: true });
      towerDst = join(sets, "Tower.dst");
      copyFileSync(TOWER, towerDst);
      copyFileSync(join(cadFixtures, "layouts.dwg"), join(sets, "Site.dwg"));
      mkdirSync(join(home, "drawings"), { recursive: true });
      openDrawing = join(home, "drawings", "Site Plan.dwg");
      closedDrawing = join(home, "drawings", "Closed Block.dwg");
      copyFileSync(join(cadFixtures, "layouts.dwg"), openDrawing);
      copyFileSync(join(cadFixtures, "layouts.dwg"), closedDrawing);
      // A drawing a colleague has open: the CAD program's lock file beside it names them.
      heldDrawing = join(home, "drawings", "Held Plan.dwg");
      copyFileSync(join(cadFixtures, "layouts.dwg"), heldDrawing);
      writeFileSync(join(home, "drawings", "Held Plan.dwl"), "colleague\nother-host\n2026-01-01T00:00:00Z\n");
      return [openDrawing];
    },
  });

  /** Opens the main window on the sheet-set page of the CAD host's client. */
  async function open(locale = "en-US", theme: Theme = "light"): Promise<Page> {
    world.fx.handlers.set("get_launch_intent", () =>
      launchIntent(1, { target: "client", clientId: world.clientId, clientName: "AutoCAD", route: "sheetset", source: "deep-link" }),
    );
    world.fx.handlers.set("classify_dropped_paths", (args: { paths: string[] }) =>
      args.paths.filter((p) => existsSync(p)).map((path) => ({ path, kind: statSync(path).isDirectory() ? "directory" : "file" })),
    );
    const page = await world.fx.openMain({ locale, theme });
    await page.locator("#sheetset-page-title").waitFor();
    return page;
  }

  /** The next file dialogs answer these selections in turn (null cancels). */
  async function answerDialogs(page: Page, answers: Array<string[] | null>) {
    await page.evaluate((list) => {
      const queue = [...list];
      (window as any).__PELVAR_FAKE__.handle("plugin:dialog|open", () => queue.shift() ?? null);
    }, answers);
  }
  const menu = (page: Page) => page.locator("[data-import-menu] > button[aria-haspopup]");
  async function importThrough(page: Page, entry: string, answers: Array<string[] | null>) {
    await answerDialogs(page, answers);
    await menu(page).click();
    await page.getByRole("menuitem", { name: entry }).click();
  }
  const card = (page: Page, name: string): Locator => page.locator("article[data-card-id]", { hasText: name });
  const toast = (page: Page, text: string | RegExp) => waitForToast(page, text);
  const dialogCalls = async (page: Page) =>
    (await page.evaluate(() => (window as any).__PELVAR_FAKE__.callsOf("plugin:dialog|open").map((c: any) => c.args.options))) as Array<Record<string, any>>;

  it("a sheet-set file picked in the dialog becomes a card whose drawer shows the tree and whose properties show the file's values", async () => {
    const page = await open();
    // A page that fits the window gives the window nothing to scroll.
    expect(await overflowOfScrollArea(page.locator("#sheetset-page-title"))).toBeLessThanOrEqual(0);
    await importThrough(page, "Import local sheet set (.dst)", [[towerDst]]);
    const tower = card(page, "Tower.dst");
    await tower.waitFor();
    await toast(page, "Loaded 3 layouts from DST.");
    expect(await tower.getAttribute("data-card-type")).toBe("local_dst");
    expect(await tower.textContent()).toContain("Selected: 3/3 sheets");
    expect(await tower.textContent()).toContain(towerDst);
    expect((await dialogCalls(page))[0]).toMatchObject({ title: "Select AutoCAD Sheet Set", multiple: true, filters: [{ name: "AutoCAD Sheet Set", extensions: ["dst"] }] });

    // The drawer: root sheet, then the subset with its nested subset, in the file's order.
    await tower.click();
    const drawer = page.getByRole("dialog", { name: "Sheet selection" });
    await drawer.waitFor();
    const names = await drawer.locator("[data-sheet-id]").allTextContents();
    expect(names).toEqual(["G-001 - Cover", "A-101 - Ground Floor", "A-501 - Stair Detail"]);
    expect(await drawer.locator('[data-sheet-id="a101"]').getAttribute("title")).toBe("Layout: Plan");
    const plans = drawer.locator('[data-subset-id="plans"] > [data-subset-row]');
    expect(await plans.textContent()).toBe("Plans2Clear group");
    await drawer.locator('[data-sheet-id="a501"]').click();
    expect(await drawer.textContent()).toContain("Selected: 2/3");
    await plans.getByRole("button", { name: "Select group" }).click();
    expect(await drawer.textContent()).toContain("Selected: 3/3");
    await plans.getByRole("button", { name: "Clear group" }).click();
    expect(await drawer.textContent()).toContain("Selected: 1/3");
    await world.fx.screenshot(page, "sources", "drawer-tree-en-US");

    // Properties of the sheet set, a subset and a sheet.
    await drawer.getByRole("button", { name: "Properties: Tower.dst" }).click();
    const props = page.getByRole("dialog", { name: "Sheet Set Properties" });
    await props.waitFor();
    const field = (dialog: Locator, key: string) => dialog.locator(`[data-field="${key}"]`).first();
    expect(await field(props, "projectNumber").textContent()).toBe("Project NumberT-100");
    expect(await field(props, "projectName").textContent()).toBe("Project NameNorth Tower");
    expect(await field(props, "dataFile").textContent()).toContain(towerDst);
    expect(await field(props, "promptForTemplate").textContent()).toBe("Prompt for TemplateNo");
    expect(await props.locator('[data-section="sheetSetCustomProperties"] [data-field="Client"]').textContent()).toBe("ClientACMEFlags=2vt=8");
    expect(await props.textContent()).toContain("Read-only · Edit this DST in AutoCAD SSM");
    await props.locator("summary", { hasText: "Raw AcSm property tree" }).click();
    expect(await props.locator("details").textContent()).toContain("projectControl");
    await world.fx.screenshot(page, "sources", "properties-sheet-set-en-US");
    await props.getByRole("button", { name: "Close" }).last().click();
    await props.waitFor({ state: "detached" });

    await drawer.getByRole("button", { name: "Properties: Details" }).click();
    const subset = page.getByRole("dialog", { name: "Subset Properties" });
    expect(await field(subset, "publishBehavior").textContent()).toBe("Publish Sheets in SubsetFollow each sheet’s “Include for Publish” settingInherited from：Plans");
    await subset.getByRole("button", { name: "Close" }).last().click();

    await drawer.getByRole("button", { name: "Properties: A-101 - Ground Floor" }).click();
    const sheet = page.getByRole("dialog", { name: "Sheet Properties" });
    expect(await field(sheet, "layoutResolution").textContent()).toBe("Layout ResolutionFoundResolved");
    expect(await field(sheet, "includeForPublish").textContent()).toBe("Include for PublishYes");
    expect(await sheet.locator('[data-section="sheetCustomProperties"] [data-field="Zone"]').textContent()).toBe("ZoneZ2");
    await sheet.getByRole("button", { name: "Close" }).last().click();
    await drawer.getByRole("button", { name: "Done" }).click();
    await drawer.waitFor({ state: "detached" });
    expect(await tower.textContent()).toContain("Selected: 1/3 sheets");

    // The same file again: one card, first in the list, everything selected again.
    await importThrough(page, "Import local sheet set (.dst)", [[towerDst]]);
    await expect.poll(() => tower.textContent()).toContain("Selected: 3/3 sheets");
    expect(await page.locator("article[data-card-id]").count()).toBe(1);
  });

  it("an archive is extracted into the chosen folder and each of its sheet sets becomes a card", async () => {
    const zip = join(home, "Tower Archive.zip");
    writeZip(zip, { "Tower/Tower.dst": readFileSync(TOWER), "Tower/Site.dwg": readFileSync(join(cadFixtures, "layouts.dwg")) });
    const destination = join(home, "extracted");
    mkdirSync(destination, { recursive: true });
    const page = await open();
    await importThrough(page, "Import SSM Archive ZIP", [[zip], [destination]]);
    const extracted = join(destination, "Tower Archive");
    await toast(page, `Imported 1 sheet set from the archive. Extracted to: ${extracted}`);
    const archived = card(page, join(extracted, "Tower", "Tower.dst"));
    await archived.waitFor();
    expect(await archived.textContent()).toContain("Selected: 3/3 sheets");
    expect(existsSync(join(extracted, "Tower", "Site.dwg"))).toBe(true);
    const [archivePick, folderPick] = await dialogCalls(page);
    expect(archivePick).toMatchObject({ title: "Select an SSM sheet-set archive ZIP", filters: [{ name: "SSM Sheet Set Archive", extensions: ["zip"] }] });
    expect(folderPick).toMatchObject({ title: "Select the archive extraction directory", directory: true, multiple: false });
  });

  it("a drawing that another session holds imports as a sheet set, and the user's own drawing stays the active one", async () => {
    const page = await open();
    await importThrough(page, "Import DWG files…", [[heldDrawing]]);
    const held = card(page, heldDrawing);
    await held.waitFor();
    await expect.poll(() => held.getAttribute("data-state"), { timeout: 20_000 }).toBe("selected");
    expect(await held.textContent()).toContain("Selected: 3/3 sheets");
    expect(await held.textContent()).not.toContain("CAD status");
    expect(await held.getAttribute("data-card-type")).toBe("virtual_dwg");
    await held.click();
    const drawer = page.getByRole("dialog", { name: "Sheet selection" });
    expect(await drawer.locator("[data-sheet-id]").allTextContents()).toEqual(["Layout1", "A3 Sheet", "Plan"]);
    await drawer.getByRole("button", { name: "Done" }).click();
    await world.fx.screenshot(page, "sources", "held-drawing-card-light-en-US");

    // The read-only opening is closed again; the colleague's lock is left as it was.
    const docs = await world.cad.control<Array<{ title: string }>>("documents");
    expect(docs.map((d) => d.title)).toEqual(["Site Plan.dwg"]);
    expect(readFileSync(join(home, "drawings", "Held Plan.dwl"), "utf8")).toContain("colleague");
  });

  it("the active drawing and a drawing on disk give cards of their layouts (virtual sheet sets from their first import), kept on a refresh by handle", async () => {
    const page = await open();
    await menu(page).click();
    await page.getByRole("menuitem", { name: "Import active document" }).click();
    const active = card(page, openDrawing);
    await active.waitFor();
    await toast(page, "Read 1 DWG drawing sets.");
    await expect.poll(() => active.getAttribute("data-state")).toBe("selected");
    expect(await active.textContent()).toContain("Selected: 3/3 sheets");

    await importThrough(page, "Import DWG files…", [[closedDrawing]]);
    const closed = card(page, closedDrawing);
    await closed.waitFor();
    await expect.poll(() => closed.getAttribute("data-state")).toBe("selected");
    expect((await dialogCalls(page))[0]).toMatchObject({ title: "Import DWG files…", filters: [{ name: "AutoCAD Drawing", extensions: ["dwg"] }] });

    // The service keeps a virtual sheet set from the first import; its drawer lists the layouts
    // in tab order, without Model.
    for (const c of [active, closed]) {
      expect(await c.getAttribute("data-card-type")).toBe("virtual_dwg");
      expect(await c.textContent()).toContain("Virtual sheet set");
    }
    await closed.click();
    const drawer = page.getByRole("dialog", { name: "Sheet selection" });
    expect(await drawer.locator("[data-sheet-id]").allTextContents()).toEqual(["Layout1", "A3 Sheet", "Plan"]);
    await drawer.locator("[data-sheet-id]", { hasText: "Layout1" }).click();
    await drawer.getByRole("button", { name: "Done" }).click();
    expect(await closed.textContent()).toContain("Selected: 2/3 sheets");
    await closed.getByRole("button", { name: "Refresh" }).click();
    await toast(page, "Read 1 DWG drawing sets.");
    await expect.poll(() => closed.getAttribute("data-state")).toBe("selected");
    expect(await closed.textContent()).toContain("Selected: 2/3 sheets");

    // Both now sit in the recent files, with the sheet sets read before.
    await menu(page).click();
    await page.getByRole("menuitem", { name: "Recent files" }).hover();
    const recent = page.getByRole("menu", { name: "Recent files" });
    await expect.poll(() => recent.textContent()).toContain("Closed Block.dwg");
    expect(await recent.textContent()).toContain("DWG");
    await world.fx.screenshot(page, "sources", "recent-files-en-US");
  });

  it("keyboard: the import menu and its recent files, down to importing a recent sheet set", async () => {
    expect((await world.plot.request("POST", "/api/sheetsets/read", { dstPath: towerDst, remember: true })).ok).toBe(true);
    const page = await open();
    await menu(page).focus();
    await page.keyboard.press("ArrowDown");
    const focusedText = () => page.evaluate(() => document.activeElement?.textContent ?? "");
    await expect.poll(focusedText).toBe("Import active document");
    await page.keyboard.press("ArrowUp");
    expect(await focusedText()).toBe("Recent files");
    await page.keyboard.press("Home");
    await page.keyboard.press("ArrowDown");
    expect(await focusedText()).toBe("Import DWG files…");
    await page.keyboard.press("End");
    await page.keyboard.press("ArrowRight");
    const recent = page.getByRole("menu", { name: "Recent files" });
    await recent.waitFor();
    await expect.poll(focusedText).toContain("Tower.dst");
    await page.keyboard.press("ArrowLeft");
    await recent.waitFor({ state: "detached" });
    expect(await focusedText()).toBe("Recent files");
    await page.keyboard.press("Escape");
    await page.getByRole("menu").waitFor({ state: "detached" });
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-haspopup"))).toBe("menu");

    await page.keyboard.press("ArrowDown");
    await expect.poll(focusedText).toBe("Import active document");
    await page.keyboard.press("End");
    expect(await focusedText()).toBe("Recent files");
    await page.keyboard.press("Enter");
    await expect.poll(focusedText).toContain("Tower.dst");
    await page.keyboard.press("Enter");
    await card(page, "Tower.dst").waitFor();
  });

  it("files dropped on the window: drawings first, then sheet sets, with one notice for the rest", async () => {
    const notes = join(home, "notes.txt");
    copyFileSync(TOWER, notes);
    const page = await open();
    await page.evaluate(() => (window as any).__PELVAR_FAKE__.emit("pelvar://drag-drop", { type: "enter", paths: ["/x.dst"], position: null }));
    await page.getByText("Drop DST, ZIP or DWG files here").waitFor();
    await page.evaluate(
      (paths) => (window as any).__PELVAR_FAKE__.emit("pelvar://drag-drop", { type: "drop", paths, position: null }),
      [towerDst, closedDrawing, notes, join(home, "gone.dst")],
    );
    await card(page, "Tower.dst").waitFor();
    await card(page, closedDrawing).waitFor();
    await toast(page, "Ignored 2 unsupported files. Only DST, ZIP and DWG files are accepted.");
    const ids = await page.locator("article[data-card-id]").evaluateAll((els) => els.map((e) => e.getAttribute("data-card-type")));
    expect(ids).toEqual(["local_dst", expect.stringMatching(/dwg/)]);
  });

  for (const locale of LOCALES) {
    for (const theme of THEMES) {
      it(`the page, the import overlay, the drawer and the properties in ${locale}, ${theme}`, async () => {
        const page = await open(locale, theme);
        const shot = (state: string) => world.fx.screenshot(page, "sheet-set", `${state}-${theme}-${locale}`);
        await shot("empty");
        await world.plot.faults({ delay: { "POST /api/sheetsets/read": 2500 } });
        await answerDialogs(page, [[towerDst]]);
        await menu(page).click();
        await page.getByRole("menuitem").nth(2).click();
        await page.getByTestId("dst-import-overlay").waitFor();
        await shot("import-overlay");
        await card(page, "Tower.dst").waitFor({ timeout: 20_000 });
        await world.plot.faults({ delay: null });
        await page.getByTestId("dst-import-overlay").waitFor({ state: "detached" });
        await menu(page).click();
        await page.getByRole("menuitem").nth(4).click();
        await page.locator('[role="menu"] [role="menu"]').waitFor();
        await shot("import-menu");
        await page.keyboard.press("Escape");
        await page.keyboard.press("Escape");
        // Cards in each state: drawings being read, then a virtual set, one without a file, a sheet set.
        await answerDialogs(page, [[closedDrawing, join(home, "drawings", "Gone.dwg")]]);
        await menu(page).click();
        await page.getByRole("menuitem").nth(1).click();
        await card(page, "Gone.dwg").waitFor({ timeout: 20_000 });
        await expect.poll(() => page.locator('article[data-state="loading"]').count(), { timeout: 20_000 }).toBe(0);
        await page.getByTestId("dst-import-overlay").waitFor({ state: "detached" });
        await shot("cards");
        await world.plot.faults({ delay: { "POST /api/sheetsets/": 2500 } });
        await card(page, closedDrawing).getByRole("button", { name: /Refresh|刷新|重新整理/ }).click();
        await page.locator('article[data-state="loading"]').first().waitFor();
        await shot("cards-loading");
        await expect.poll(() => page.locator('article[data-state="loading"]').count(), { timeout: 20_000 }).toBe(0);
        await world.plot.faults({ delay: null });
        await page.getByTestId("dst-import-overlay").waitFor({ state: "detached" });
        await card(page, "Tower.dst").click();
        const drawer = page.locator("[data-drawer-card]");
        await drawer.waitFor();
        await drawer.locator("[data-sheet-id]").nth(1).click();
        await shot("drawer");
        await drawer.getByRole("radio").first().click();
        await shot("drawer-card-view");
        await drawer.getByRole("radio").last().click();
        await drawer.locator("button[aria-label*=':']").first().click();
        await page.locator('[role="dialog"][aria-labelledby="sheetset-properties-title"]').waitFor();
        await shot("properties");
        await page.keyboard.press("Escape");
        await page.keyboard.press("Escape");
        await drawer.waitFor({ state: "detached" });
        await card(page, "Tower.dst").locator('button[aria-haspopup="menu"]').click();
        await shot("card-actions");
        if (locale === "en-US" && theme === "light") {
          await page.keyboard.press("Escape");
          await page.setViewportSize({ width: 800, height: 560 });
          await shot("small-window");
        }
      });
    }
  }
});
