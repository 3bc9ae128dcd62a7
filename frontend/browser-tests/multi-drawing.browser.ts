import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";

import { startCadHost, type CadHost } from "./support/cadHost";
import { startFixture, type BrowserFixture } from "./support/fixture";

// The multi-drawing batch on the real stack: the simulated CAD host with the built plug-in,
// the Plot service and the production build. Three drawings of three model-space frames, one
// of them already open in the CAD host with an edit of the user's (its fonts repaired), are
// queued through the file dialog and published; the batch closes only what it opened.
const FILE = "multi-drawing";
const FIXTURE = resolve(__dirname, "fixtures", "three-frames.dwg");
const FRAMES = 3;
const LOCALES = ["en-US", "zh-CN", "zh-TW"] as const;
const THEMES = ["light", "dark"] as const;

function pdfsUnder(dir: string): string[] {
  if (!existsSync(dir)) return [];
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return pdfsUnder(path);
    return name.toLowerCase().endsWith(".pdf") ? [path] : [];
  });
}
const qpdf = (...args: string[]) => execFileSync("qpdf", args, { encoding: "utf8" });

interface HostDocument {
  doc: string;
  fileName: string;
  modified: boolean;
}

describe("multi-drawing batch", () => {
  let fx: BrowserFixture;
  let cad: CadHost;
  let clientId = "";
  let failed = false;
  const drawings: string[] = [];
  let opened = "";

  beforeAll(async () => {
    fx = await startFixture(FILE);
    const dir = join(fx.plot!.home, "drawings");
    mkdirSync(dir, { recursive: true });
    for (const name of ["A-plan.dwg", "B-open.dwg", "C-section.dwg"]) {
      const path = join(dir, name);
      copyFileSync(FIXTURE, path);
      drawings.push(path);
    }
    // The drawing the user has open carries a text style whose font is missing.
    opened = drawings[1]!;
    const open = JSON.parse(readFileSync(opened, "utf8")) as Record<string, unknown>;
    open.textStyles = [{ name: "Lonely", handle: "7F00", fileName: "missing-one.shx" }];
    writeFileSync(opened, JSON.stringify(open));
    cad = startCadHost(fx.plot!, [opened]);
    clientId = (await cad.waitForReadyClient(30_000)).clientId;
  }, 90_000);

  afterEach(async (ctx) => {
    if (ctx.task.result?.state === "fail") {
      failed = true;
      await fx.saveFailure(ctx.task.name.replace(/\W+/g, "-"));
    }
    fx.handlers.clear();
    await fx.plot!.faults({ delay: null, fail: null });
    for (const p of fx.browser.context.pages()) await p.close();
  });

  afterAll(async () => {
    if (cad) expect(await cad.stop()).toBe(0);
    await fx?.teardown(failed);
  });

  async function setPrefs(prefs: Record<string, string>) {
    expect((await fx.plot!.request("POST", "/api/userprefs/batch", prefs)).ok).toBe(true);
  }
  const documents = () => cad.control<HostDocument[]>("documents");
  const history = async () =>
    ((await (await fx.plot!.request("GET", "/api/publish-history?limit=50")).json()) as { items: Array<Record<string, any>> }).items;
  const detail = async (id: string) => (await (await fx.plot!.request("GET", `/api/publish-history/${id}`)).json()) as Record<string, any>;

  async function open(locale = "en-US", theme: "light" | "dark" = "light"): Promise<Page> {
    fx.handlers.set("get_boot_preferences", () => ({ locale, hasStoredLocale: true, canMigrateFromSqlite: false }));
    const { page } = await fx.openPage("main");
    await page.emulateMedia({ colorScheme: theme, reducedMotion: "reduce" });
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.locator("#startup-overlay").waitFor({ state: "detached" });
    await page.locator(`[data-client-id="${clientId}"][data-document-ready="true"]`).click();
    await page.locator('[data-view="main"]').waitFor();
    await page.locator('[data-destination="model_batch"]').click();
    await page.locator("#batch-page-title").waitFor();
    return page;
  }

  /** Queues the paths through the desktop file dialog. */
  async function queue(page: Page, paths: string[]) {
    await page.evaluate((p) => (window as any).__PELVAR_FAKE__.handle("plugin:dialog|open", p), paths);
    await page.locator('[aria-haspopup="menu"]').first().click();
    await page.locator('[role="menuitem"]').first().click();
    await expect.poll(() => page.locator("tbody tr").count()).toBe(paths.length);
  }
  const toast = (page: Page, text: string) => page.locator('[role="status"][data-toast-type]').filter({ hasText: text }).waitFor();
  const rowStatus = (page: Page, path: string) => page.locator("tbody tr", { hasText: path }).getAttribute("data-status");

  it("publishes every frame of each drawing, keeps the user's modified drawing open, closes the others and records one multi_dwg task", async () => {
    // The user's edit: the missing font repaired in the open drawing, not saved.
    expect((await fx.plot!.request("POST", `/api/proxy/${clientId}/fixmissingfonts`, "")).ok).toBe(true);
    expect((await documents()).find((d) => d.fileName === opened)?.modified).toBe(true);

    const out = join(fx.plot!.home, "out-batch");
    await setPrefs({ saveDir: out, outputMode: "single" });
    const page = await open();
    await queue(page, drawings);
    await fx.screenshot(page, "batch", "queued-light-en-US");
    await page.getByRole("button", { name: "Publish / Print (Ctrl+P)" }).click();
    await page.getByTestId("results-toast").waitFor({ timeout: 180_000 });
    expect(await page.getByTestId("results-toast").textContent()).toContain(`Published: ${3 * FRAMES}/${3 * FRAMES} sheets`);

    const pdfs = pdfsUnder(out);
    expect(pdfs).toHaveLength(3 * FRAMES);
    for (const pdf of pdfs) expect(() => qpdf("--check", pdf)).not.toThrow();
    for (const path of drawings) expect(await rowStatus(page, path)).toBe("printed");

    const docs = await documents();
    expect(docs.map((d) => d.fileName)).toEqual([opened]);
    expect(docs[0]!.modified).toBe(true);

    const [task] = await history();
    expect(task).toMatchObject({ taskKind: "multi_dwg", status: "success", totalDocuments: 3, totalFrames: 3 * FRAMES, successCount: 3 * FRAMES });
    const record = await detail(task!.id);
    expect(record.documents.map((d: Record<string, unknown>) => [d.dwgPath, d.status, d.frameTotal])).toEqual(
      drawings.map((path) => [path, "success", FRAMES]),
    );
  });

  it("goes on after a drawing that cannot be opened and reports it", async () => {
    const out = join(fx.plot!.home, "out-missing");
    await setPrefs({ saveDir: out, outputMode: "single" });
    const missing = join(fx.plot!.home, "drawings", "gone.dwg");
    const page = await open();
    await queue(page, [missing, drawings[0]!]);
    await page.getByRole("button", { name: "Publish / Print (Ctrl+P)" }).click();
    await page.getByTestId("results-toast").waitFor({ timeout: 120_000 });
    expect(await rowStatus(page, missing)).toBe("failed");
    expect(await rowStatus(page, drawings[0]!)).toBe("printed");
    expect(pdfsUnder(out)).toHaveLength(FRAMES);
    const [task] = await history();
    expect(task).toMatchObject({ taskKind: "multi_dwg", status: "partial", failureCount: 1, successCount: FRAMES });
    const record = await detail(task!.id);
    expect(record.documents[0]).toMatchObject({ status: "failed" });
    expect(String(record.documents[0].errorMessage)).toMatch(/^Error:/);
  });

  it("cancelling during the second drawing stops after its current step, closes what the batch opened and marks the rest cancelled", async () => {
    const out = join(fx.plot!.home, "out-cancel");
    await setPrefs({ saveDir: out, outputMode: "single" });
    const page = await open();
    const three = [drawings[0]!, drawings[2]!, join(fx.plot!.home, "drawings", "C-copy.dwg")];
    copyFileSync(FIXTURE, three[2]!);
    await queue(page, three);
    await fx.plot!.faults({ delay: { [`POST /api/proxy/${clientId}/extract`]: 2500 } });
    await page.getByRole("button", { name: "Publish / Print (Ctrl+P)" }).click();
    await expect.poll(() => rowStatus(page, three[1]!), { timeout: 120_000 }).toBe("printing");
    await page.getByRole("button", { name: "Abort Task" }).click();
    const confirm = page.getByRole("alertdialog");
    if (await confirm.count()) await confirm.getByRole("button").last().click();
    await expect.poll(() => rowStatus(page, three[1]!), { timeout: 60_000 }).toBe("cancelled");
    expect(await rowStatus(page, three[0]!)).toBe("printed");
    expect(await rowStatus(page, three[2]!)).toBe("pending");
    await expect.poll(async () => (await history())[0]?.status, { timeout: 30_000 }).toBe("cancelled");
    const [task] = await history();
    const record = await detail(task!.id);
    expect(record.documents.map((d: Record<string, unknown>) => d.status)).toEqual(["success", "cancelled", "not_started"]);
    expect(task).toMatchObject({ cancelledCount: 2, successCount: FRAMES });
    expect((await documents()).map((d) => d.fileName)).toEqual([opened]);
  });

  it("a dropped folder is scanned by the Plot service without following the folder links inside it", async () => {
    const root = join(fx.plot!.home, "dropped");
    const outside = join(fx.plot!.home, "elsewhere");
    mkdirSync(join(root, "sub"), { recursive: true });
    mkdirSync(outside, { recursive: true });
    for (const file of [join(root, "a.dwg"), join(root, "sub", "b.dxf"), join(outside, "o.dwg")]) writeFileSync(file, "d");
    symlinkSync(outside, join(root, "sub", "outside"));
    symlinkSync(root, join(root, "sub", "loop"));
    const notes = join(fx.plot!.home, "notes.txt");
    writeFileSync(notes, "n");
    fx.handlers.set("classify_dropped_paths", () => [{ path: root, kind: "directory" }, { path: notes, kind: "file" }]);
    const page = await open();
    await page.evaluate(
      (paths) => (window as any).__PELVAR_FAKE__.emit("pelvar://drag-drop", { type: "drop", paths, position: null }),
      [root, notes],
    );
    await expect.poll(() => page.locator("tbody tr").count()).toBe(2);
    const shown = await page.locator("tbody tr td:nth-child(4)").allTextContents();
    expect(shown.sort()).toEqual([join(root, "a.dwg"), join(root, "sub", "b.dxf")]);
    await toast(page, "Imported supported drawings; ignored 1 unsupported item(s), 0 folder(s) failed.");
  });

  for (const locale of LOCALES) {
    for (const theme of THEMES) {
      it(`the batch page empty, queued, with the drop overlay and the advanced panel in ${locale}, ${theme}`, async () => {
        const page = await open(locale, theme);
        const shot = (state: string) => fx.screenshot(page, "batch", `${state}-${theme}-${locale}`);
        await shot("empty");
        const many = Array.from({ length: 20 }, (_, i) => join(fx.plot!.home, "drawings", `Sheet ${String(i + 1).padStart(2, "0")}.dwg`));
        await queue(page, many);
        await page.locator("tbody tr").nth(2).click();
        await shot("queued");
        await page.evaluate(() => (window as any).__PELVAR_FAKE__.emit("pelvar://drag-drop", { type: "enter", paths: [], position: null }));
        await page.locator("[role=status]", { hasText: /DWG\/DXF/ }).first().waitFor();
        await shot("drop-overlay");
        await page.evaluate(() => (window as any).__PELVAR_FAKE__.emit("pelvar://drag-drop", { type: "leave", paths: [], position: null }));
        await page.locator("[data-advanced-config-trigger]").click();
        await page.locator("[data-advanced-config-panel]").waitFor();
        await shot("advanced-panel");
        await page.locator("[data-advanced-config-panel] [role=combobox]").nth(2).click();
        await page.locator('[role="listbox"]').waitFor();
        await shot("rule-menu");
      });
    }
  }
});
