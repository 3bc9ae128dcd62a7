import { copyFileSync, existsSync, mkdirSync, readdirSync } from "node:fs";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { launchIntent, LOCALES, THEMES, type Theme } from "./support/fixture";
import { overflowOfScrollArea } from "./support/pageScroll";
import { pdfsUnder, qpdf } from "./support/pdfs";
import { historyDetail, publishHistory, savePrefs } from "./support/plotApi";
import { useStackWorld } from "./support/stackWorld";

// The current-document page on the real stack: the simulated CAD host with the built plug-in
// holding a drawing of three model-space frames, the Plot service, and the production build.
// Recognition lists the frames with their papers; single and merged publishes write real PDFs;
// an abort stops the run; the history records it.
const FILE = "current-document";
const FIXTURE = resolve(__dirname, "fixtures", "three-frames.dwg");
const FRAMES = 3;

describe("current-document page", () => {
  let drawing = "";
  const world = useStackWorld(FILE, {
    drawings(home) {
      mkdirSync(join(home, "drawings"), { recursive: true });
      drawing = join(home, "drawings", "three-frames.dwg");
      copyFileSync(FIXTURE, drawing);
      return [drawing];
    },
  });

  const setPrefs = (prefs: Record<string, string>) => savePrefs(world.plot, prefs);

  /** Opens the main window on the current-document page of the CAD host's client. */
  async function open(locale = "en-US", theme: Theme = "light"): Promise<Page> {
    world.fx.handlers.set("get_launch_intent", () =>
      launchIntent(1, { target: "client", clientId: world.clientId, clientName: "AutoCAD", route: "model-current", source: "deep-link" }),
    );
    const page = await world.fx.openMain({ locale, theme });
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
    const out = join(world.plot.home, "out-single");
    await setPrefs({ saveDir: out, outputMode: "single" });
    const page = await open();
    await recognised(page);
    expect(await page.locator("h1#current-document-title").textContent()).toContain("three-frames.dwg");
    for (const row of await rows(page).all()) {
      expect(await row.locator("[role=combobox]").textContent()).not.toBe("--");
    }
    await world.fx.screenshot(page, "current-document", "recognised-light-en-US");
    // A page that fits the window gives the window nothing to scroll.
    expect(await overflowOfScrollArea(page.getByTestId("current-document-page"))).toBeLessThanOrEqual(0);

    await publishAndClose(page);
    expect(await page.getByTestId("results-toast").textContent()).toContain(`Published: ${FRAMES}/${FRAMES} sheets`);
    const pdfs = pdfsUnder(out);
    expect(pdfs).toHaveLength(FRAMES);
    for (const pdf of pdfs) expect(() => qpdf("--check", pdf)).not.toThrow();
    await world.fx.screenshot(page, "current-document", "results-toast-light-en-US");

    await page.getByTestId("results-toast").getByRole("button", { name: "Details" }).click();
    await page.getByTestId("results-report-status").waitFor();
    // Opacity still fades under reduced motion; shoot the settled panel.
    await page.waitForTimeout(400);
    expect(await page.getByTestId("results-report-status").textContent()).toBe("Task status: completed successfully");
    expect(await page.getByTestId("results-output-tree").locator("li").count()).toBeGreaterThanOrEqual(FRAMES);
    await world.fx.screenshot(page, "current-document", "report-light-en-US");

    // The history records the run with its document and outputs.
    const task = (await publishHistory(world.plot))[0]!;
    expect(task).toMatchObject({ taskKind: "current_document", status: "success", successCount: FRAMES, totalFrames: FRAMES });
    const detail = await historyDetail(world.plot, task.id);
    expect(detail.documents[0].artifacts.filter((a: { status: string }) => a.status === "generated")).toHaveLength(FRAMES);
  });

  it("a merged publish writes one multi-page PDF with a bookmark per frame and leaves no temporary folder", async () => {
    const out = join(world.plot.home, "out-merge");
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
    const out = join(world.plot.home, "out-cancel");
    await setPrefs({ saveDir: out, outputMode: "single" });
    const page = await open();
    await recognised(page);
    // Each plot takes 10 s, so the Abort lands before the last frame even when the screenshot's
    // wait for a settled screen takes its full 10 s on a loaded machine.
    await world.plot.faults({ delay: { [`POST /api/proxy/${encodeURIComponent(world.clientId)}/nativeplot`]: 10000 } });
    await page.getByRole("button", { name: "Publish / Print (Ctrl+P)" }).click();
    const dialog = page.getByRole("dialog", { name: /Printing/ });
    await dialog.waitFor();
    await expect.poll(() => page.getByTestId("publish-progress-log").textContent(), { timeout: 20_000 }).toContain("→");
    await world.fx.screenshot(page, "progress", "mid-run-light-en-US");
    await dialog.getByRole("button", { name: "Abort Task" }).click();
    await dialog.waitFor({ state: "detached" });
    await expect.poll(async () => (await page.locator("tbody tr [data-status=cancelled]").count()) > 0, { timeout: 20_000 }).toBe(true);
    expect(await page.locator("tbody tr [data-status=printed]").count()).toBeLessThan(FRAMES);
    await expect
      .poll(async () => (await publishHistory(world.plot))[0]?.status, { timeout: 20_000 })
      .toBe("cancelled");
    expect(pdfsUnder(out).length).toBeLessThan(FRAMES);
  });

  it("the history page lists the run with its document and outputs, pages with Load more, opens a detail and clears", async () => {
    const out = join(world.plot.home, "out-history");
    await setPrefs({ saveDir: out, outputMode: "single" });
    await world.plot.request("DELETE", "/api/publish-history");
    // Older runs recorded by the service: more than one page of 50 below the real one.
    for (let i = 0; i < 52; i += 1) {
      const id = `publish-older-${String(i).padStart(2, "0")}`;
      const startedAt = new Date(Date.UTC(2026, 0, 1, 0, i)).toISOString();
      const reply = await world.plot.request("POST", "/api/publish-history/tasks", {
        id, clientId: world.clientId, taskKind: "current_document", status: "success", startedAt, completedAt: startedAt, outputRoot: out, openTarget: out,
        printer: "DWG To PDF.pc3", outputMode: "single", styleStrategy: "follow_system", styleValue: "monochrome.ctb",
        paperStrategy: "follow_match", paperValue: "", namingTemplateId: "tpl-default", namingTemplateName: "Drawing Folder",
        pathExpression: "", fileExpression: "[frame.dwgname]", pageExpression: "", totalDocuments: 1, totalFrames: 1,
        successCount: 1, failureCount: 0, cancelledCount: 0, historySaveWarning: false, isLegacy: false,
        documents: [{ id: `${id}-dwg-1`, ordinal: 0, dwgName: `older-${i}.dwg`, dwgPath: `/jobs/older-${i}.dwg`, status: "success", frameTotal: 1, successCount: 1, failureCount: 0, cancelledCount: 0, artifacts: [], errorMessage: "" }],
      });
      expect(reply.ok).toBe(true);
    }
    const page = await open();
    await recognised(page);
    await publishAndClose(page);

    await page.locator("#sidebar-dock").getByRole("button", { name: "Publish History" }).click();
    const cards = page.getByRole("list", { name: "Publish History" }).locator(":scope > li");
    await expect.poll(() => cards.count(), { timeout: 20_000 }).toBe(50);
    const newest = cards.first();
    expect(await newest.textContent()).toContain("three-frames.dwg");
    await page.getByRole("button", { name: "Load more" }).click();
    await expect.poll(() => cards.count(), { timeout: 20_000 }).toBe(53);
    await expect.poll(() => page.getByRole("button", { name: "Load more" }).count()).toBe(0);

    await newest.getByRole("button", { name: "Details" }).click();
    const detail = page.getByRole("dialog", { name: "Publish history detail" });
    await detail.waitFor();
    for (const n of [1, 2, 3]) expect(await detail.textContent()).toContain(`three-frames-0${n}.pdf`);
    await world.fx.screenshot(page, "history", "detail-light-en-US");
    await page.keyboard.press("Escape");
    await detail.waitFor({ state: "detached" });

    await page.getByRole("button", { name: "Clear history" }).click();
    const confirm = page.getByRole("alertdialog").or(page.getByRole("dialog", { name: "Permanently clear all publish history?" }));
    await confirm.getByRole("button", { name: "Clear history" }).click();
    await page.getByText("No publish history").waitFor();
    expect(await publishHistory(world.plot)).toEqual([]);
  });

  it("an output mode chosen in the page is saved once after the autosave delay, survives a reload, and a failed save is retried", async () => {
    await setPrefs({ outputMode: "single" });
    const page = await open();
    await recognised(page);
    const saves: string[] = [];
    page.on("request", (r) => {
      if (r.method() === "POST" && r.url().endsWith("/api/userprefs/batch")) saves.push(r.postData() ?? "");
    });
    await page.getByRole("button", { name: "Advanced Print Configuration" }).click();
    const modes = page.getByRole("radiogroup", { name: "PDF Output Mode" });
    await modes.getByRole("radio", { name: /Merged/ }).click();
    const stored = async () => ((await (await world.plot.request("GET", "/api/userprefs")).json()) as Record<string, string>).output_mode;
    await expect.poll(stored, { timeout: 15_000 }).toBe("merge");
    expect(saves.map((b) => JSON.parse(b))).toEqual([{ outputMode: "merge" }]);

    // A new window reads the saved mode back.
    await page.close();
    const again = await open();
    await recognised(again);
    await again.getByRole("button", { name: "Advanced Print Configuration" }).click();
    const radios = again.getByRole("radiogroup", { name: "PDF Output Mode" });
    await expect.poll(() => radios.getByRole("radio", { name: /Merged/ }).getAttribute("aria-checked")).toBe("true");

    // The service refuses the next save once with a 500; the queue retries and saves.
    const attempts: number[] = [];
    again.on("response", (r) => {
      if (r.request().method() === "POST" && r.url().endsWith("/api/userprefs/batch")) attempts.push(r.status());
    });
    await world.plot.faults({ fail: { "POST /api/userprefs/batch": 500 } });
    await radios.getByRole("radio", { name: /Single/ }).click();
    await expect.poll(() => attempts.length, { timeout: 15_000 }).toBeGreaterThan(0);
    await world.plot.faults({ fail: null });
    await expect.poll(stored, { timeout: 20_000 }).toBe("single");
    expect(attempts[0]).toBe(500);
    await expect.poll(() => attempts.at(-1)).toBe(200);
  });

  it("a closed drawing disables publishing until it is back; another drawing clears the rows and is recognised once", async () => {
    await setPrefs({ outputMode: "single" });
    const page = await open();
    await recognised(page);
    const publish = page.getByRole("button", { name: "Publish / Print (Ctrl+P)" });
    expect(await publish.isDisabled()).toBe(false);
    const extracts: string[] = [];
    page.on("request", (r) => {
      if (r.method() === "POST" && r.url().endsWith("/extract")) extracts.push(r.url());
    });

    const docs = await world.cad.control<Array<{ id: string; title: string }>>("documents");
    await world.cad.control("close", { doc: docs[0]!.id });
    await page.getByText("Waiting for an active CAD drawing").waitFor({ timeout: 20_000 });
    await expect.poll(() => publish.isDisabled()).toBe(true);
    await world.fx.screenshot(page, "current-document", "drawing-closed-light-en-US");

    await world.cad.control("open", { path: drawing });
    await recognised(page);
    await expect.poll(() => publish.isDisabled()).toBe(false);

    const other = join(world.plot.home, "drawings", "other-frames.dwg");
    copyFileSync(FIXTURE, other);
    const before = extracts.length;
    await world.cad.control("open", { path: other });
    await expect.poll(() => page.locator("h1#current-document-title").textContent(), { timeout: 30_000 }).toContain("other-frames.dwg");
    await recognised(page);
    await page.waitForTimeout(1000);
    expect(extracts.length - before).toBe(1);
  });

  it("a printer changed in Settings while the drawing is being recognised brings the rows back by themselves", async () => {
    await setPrefs({ outputMode: "single", printer: "DWG To PDF.pc3" });
    try {
      // Recognition is slow enough to be overtaken by the change.
      await world.plot.faults({ delay: { [`POST /api/proxy/${encodeURIComponent(world.clientId)}/extract`]: 2500 } });
      const page = await open();
      await page.getByText("Analyzing drawing frames…").waitFor({ timeout: 20_000 });
      await page.locator('#sidebar-dock button[data-tab="settings"]').click();
      const printer = page.locator('[data-settings-page="print"]').getByRole("combobox", { name: "Printer" });
      await printer.click();
      await page.getByRole("option", { name: "Stand-in PDF Writer.pc3" }).click();
      await expect.poll(() => printer.textContent()).toContain("Stand-in PDF Writer.pc3");
      await page.locator('#sidebar-dock button[data-tab="model"]').click();
      await page.getByTestId("current-document-page").waitFor();
      await recognised(page);
      // The drawing the earlier cases left active.
      expect(await page.locator("h1#current-document-title").textContent()).toMatch(/-frames\.dwg/);
      await expect.poll(() => page.getByRole("button", { name: "Publish / Print (Ctrl+P)" }).isDisabled()).toBe(false);

      // Once recognised, a printer change recognises again too, without "Re-scan frames".
      await world.plot.faults({ delay: null });
      await page.locator('#sidebar-dock button[data-tab="settings"]').click();
      await printer.click();
      await page.getByRole("option", { name: "DWG To PDF.pc3" }).click();
      await page.locator('#sidebar-dock button[data-tab="model"]').click();
      await recognised(page);
    } finally {
      await setPrefs({ printer: "DWG To PDF.pc3" });
    }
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
        await world.fx.screenshot(page, "current-document", `selected-${theme}-${locale}`);
        await name(0).click({ button: "right" });
        await page.getByRole("menuitem").first().click();
        await page.waitForTimeout(250);
        await world.fx.screenshot(page, "current-document", `paper-menu-${theme}-${locale}`);
        await page.keyboard.press("Escape");
        // The report of a run whose history could not be written keeps its log in view.
        await world.plot.faults({ fail: { "PUT /api/publish-history/tasks/": 500 } });
        await page.locator("button[aria-keyshortcuts], button").filter({ hasText: /Ctrl\+P/ }).first().click();
        await page.getByTestId("results-toast").waitFor({ timeout: 60_000 });
        const details = { "en-US": "Details", "zh-CN": "详情", "zh-TW": "詳情" }[locale];
        await page.getByTestId("results-toast").getByRole("button", { name: details }).click();
        await page.getByTestId("results-report-status").waitFor();
        await page.waitForTimeout(400);
        expect((await page.locator("[aria-labelledby=results-report-title] pre").boundingBox())!.height).toBeGreaterThan(100);
        await world.fx.screenshot(page, "current-document", `report-${theme}-${locale}`);
      });
    }
  }
  // A user whose update is waiting sees its notice beside the publish capsule, at the main
  // window's own size: the notice must not lie over the capsule's buttons.
  for (const theme of THEMES) {
    it(`the update notice leaves the publish capsule clear at the window's size, ${theme}`, async () => {
      const summary = { currentVersion: "1.0.34", remoteVersion: "1.0.35", notes: "Faster batch publishing.", publishedAt: "2026-11-20T10:00:00Z", target: "darwin-aarch64", updateBaseUrl: "https://updates.example" };
      world.fx.handlers.set("update_get_summary", () => summary);
      world.fx.handlers.set("update_check", () => ({ rid: 1, currentVersion: "1.0.34", version: "1.0.35", date: summary.publishedAt, body: null, rawJson: {} }));
      const page = await open("en-US", theme);
      await page.setViewportSize({ width: 1200, height: 800 });
      await recognised(page);
      await page.getByTestId("update-notice").waitFor({ timeout: 20_000 });
      const notice = (await page.getByTestId("update-notice").boundingBox())!;
      const capsule = (await page.locator("[data-action-capsule]").boundingBox())!;
      await world.fx.screenshot(page, "current-document", `update-notice-${theme}`);
      const apart =
        notice.x >= capsule.x + capsule.width || capsule.x >= notice.x + notice.width || notice.y >= capsule.y + capsule.height || capsule.y >= notice.y + notice.height;
      expect({ notice, capsule, apart }).toMatchObject({ apart: true });
      // And the notice's own buttons stay inside it.
      for (const button of await page.getByTestId("update-notice").getByRole("button").all()) {
        const box = (await button.boundingBox())!;
        expect({ button: await button.textContent(), inside: box.x >= notice.x && box.x + box.width <= notice.x + notice.width }).toMatchObject({ inside: true });
      }
    });
  }
});
