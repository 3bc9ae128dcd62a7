import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readdirSync, statSync } from "node:fs";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";

import { startCadHost, type CadHost } from "./support/cadHost";
import { launchIntent, startFixture, type BrowserFixture } from "./support/fixture";

// The current-document page on the real stack: the simulated CAD host with the built plug-in
// holding a drawing of three model-space frames, the Plot service, and the production build.
// Recognition lists the frames with their papers; single and merged publishes write real PDFs;
// an abort stops the run; the history records it.
const FILE = "current-document";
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

describe("current-document page", () => {
  let fx: BrowserFixture;
  let cad: CadHost;
  let clientId = "";
  let drawing = "";
  let failed = false;

  beforeAll(async () => {
    fx = await startFixture(FILE);
    const home = fx.plot!.home;
    mkdirSync(join(home, "drawings"), { recursive: true });
    drawing = join(home, "drawings", "three-frames.dwg");
    copyFileSync(FIXTURE, drawing);
    cad = startCadHost(fx.plot!, [drawing]);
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
    const reply = await fx.plot!.request("POST", "/api/userprefs/batch", prefs);
    expect(reply.ok).toBe(true);
  }

  /** Opens the main window on the current-document page of the CAD host's client. */
  async function open(locale = "en-US", theme: "light" | "dark" = "light"): Promise<Page> {
    fx.handlers.set("get_boot_preferences", () => ({ locale, hasStoredLocale: true, canMigrateFromSqlite: false }));
    fx.handlers.set("get_launch_intent", () => launchIntent(1, { target: "client", clientId, clientName: "AutoCAD", route: "model-current", source: "deep-link" }));
    const { page } = await fx.openPage("main");
    await page.emulateMedia({ colorScheme: theme, reducedMotion: "reduce" });
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.locator("#startup-overlay").waitFor({ state: "detached" });
    await page.getByTestId("current-document-page").waitFor();
    return page;
  }

  const rows = (page: Page) => page.locator("[data-testid=current-document-page] tbody tr");

  async function recognised(page: Page) {
    await expect.poll(() => rows(page).count(), { timeout: 30_000 }).toBe(FRAMES);
  }

  async function publishAndClose(page: Page) {
    await page.getByRole("button", { name: "Publish / Print (Ctrl+P)" }).click();
    await page.getByRole("dialog", { name: /Publish Complete/ }).waitFor({ timeout: 60_000 });
    await page.getByTestId("results-toast").waitFor({ timeout: 10_000 });
  }

  it("recognises one row per frame with its paper, and a single-page publish writes one checked PDF per frame", async () => {
    const out = join(fx.plot!.home, "out-single");
    await setPrefs({ saveDir: out, outputMode: "single" });
    const page = await open();
    await recognised(page);
    expect(await page.locator("h1#current-document-title").textContent()).toContain("three-frames.dwg");
    for (const row of await rows(page).all()) {
      expect(await row.locator("[role=combobox]").textContent()).not.toBe("--");
    }
    await fx.screenshot(page, "current-document", "recognised-light-en-US");

    await publishAndClose(page);
    expect(await page.getByTestId("results-toast").textContent()).toContain(`Published: ${FRAMES}/${FRAMES} sheets`);
    const pdfs = pdfsUnder(out);
    expect(pdfs).toHaveLength(FRAMES);
    for (const pdf of pdfs) expect(() => qpdf("--check", pdf)).not.toThrow();
    await fx.screenshot(page, "current-document", "results-toast-light-en-US");

    await page.getByTestId("results-toast").getByRole("button", { name: "Details" }).click();
    await page.getByTestId("results-report-status").waitFor();
    // Opacity still fades under reduced motion; shoot the settled panel.
    await page.waitForTimeout(400);
    expect(await page.getByTestId("results-report-status").textContent()).toBe("Task status: completed successfully");
    expect(await page.getByTestId("results-output-tree").locator("li").count()).toBeGreaterThanOrEqual(FRAMES);
    await fx.screenshot(page, "current-document", "report-light-en-US");

    // The history records the run with its document and outputs.
    const history = (await (await fx.plot!.request("GET", "/api/publish-history?limit=50")).json()) as { items: Array<Record<string, any>> };
    const task = history.items[0]!;
    expect(task).toMatchObject({ taskKind: "current_document", status: "success", successCount: FRAMES, totalFrames: FRAMES });
    const detail = (await (await fx.plot!.request("GET", `/api/publish-history/${task.id}`)).json()) as Record<string, any>;
    expect(detail.documents[0].artifacts.filter((a: { status: string }) => a.status === "generated")).toHaveLength(FRAMES);
  });

  it("a merged publish writes one multi-page PDF with a bookmark per frame and leaves no temporary folder", async () => {
    const out = join(fx.plot!.home, "out-merge");
    const mine = join(out, "20240101000000_00000001");
    mkdirSync(mine, { recursive: true });
    await setPrefs({ saveDir: out, outputMode: "merge" });
    const page = await open();
    await recognised(page);
    await publishAndClose(page);
    const pdfs = pdfsUnder(out);
    expect(pdfs).toHaveLength(1);
    expect(() => qpdf("--check", pdfs[0]!)).not.toThrow();
    expect(qpdf("--show-npages", pdfs[0]!).trim()).toBe(String(FRAMES));
    const outline = JSON.parse(qpdf("--json", "--json-key=outlines", pdfs[0]!)) as { outlines: unknown[] };
    expect(outline.outlines).toHaveLength(FRAMES);
    // The run's own temporary folder is gone; a folder of the user's with the same shape stays.
    const left = readdirSync(out).filter((n) => /^\d{14}_\d{8}$/.test(n));
    expect(left).toEqual(["20240101000000_00000001"]);
    expect(existsSync(mine)).toBe(true);
  });

  it("Abort stops the run: the frames not plotted are cancelled and the task is recorded as cancelled", async () => {
    const out = join(fx.plot!.home, "out-cancel");
    await setPrefs({ saveDir: out, outputMode: "single" });
    const page = await open();
    await recognised(page);
    await fx.plot!.faults({ delay: { [`POST /api/proxy/${encodeURIComponent(clientId)}/nativeplot`]: 1500 } });
    await page.getByRole("button", { name: "Publish / Print (Ctrl+P)" }).click();
    const dialog = page.getByRole("dialog", { name: /Printing/ });
    await dialog.waitFor();
    await expect.poll(() => page.getByTestId("publish-progress-log").textContent(), { timeout: 20_000 }).toContain("→");
    await fx.screenshot(page, "progress", "mid-run-light-en-US");
    await dialog.getByRole("button", { name: "Abort Task" }).click();
    await dialog.waitFor({ state: "detached" });
    await expect.poll(async () => (await page.locator("tbody tr [data-status=cancelled]").count()) > 0, { timeout: 20_000 }).toBe(true);
    expect(await page.locator("tbody tr [data-status=printed]").count()).toBeLessThan(FRAMES);
    await expect
      .poll(async () => {
        const h = (await (await fx.plot!.request("GET", "/api/publish-history?limit=50")).json()) as { items: Array<{ status: string }> };
        return h.items[0]?.status;
      }, { timeout: 20_000 })
      .toBe("cancelled");
    expect(pdfsUnder(out).length).toBeLessThan(FRAMES);
  });

  for (const locale of LOCALES) {
    for (const theme of THEMES) {
      it(`the page with its frames in ${locale}, ${theme}`, async () => {
        await setPrefs({ outputMode: "single" });
        const page = await open(locale, theme);
        await recognised(page);
        // Rows are clicked on their name: the paper cell opens its own list.
        const name = (i: number) => page.locator("tbody tr").nth(i).locator("td").nth(2);
        await name(0).click();
        await name(2).click({ modifiers: ["Shift"] });
        await expect.poll(() => page.locator("tbody tr[aria-selected=true]").count()).toBe(FRAMES);
        await fx.screenshot(page, "current-document", `selected-${theme}-${locale}`);
        await name(0).click({ button: "right" });
        await page.getByRole("menuitem").first().click();
        await page.waitForTimeout(250);
        await fx.screenshot(page, "current-document", `paper-menu-${theme}-${locale}`);
        await page.keyboard.press("Escape");
      });
    }
  }
});
