import { writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { beforeAll, describe, expect, it } from "vitest";

import { saveArtifact } from "./support/artifacts";
import { hostMisuse } from "./support/cadHost";
import { bookmarksOf, drawingWithTitleBlocks, pdfsUnder, RULE_BY_DRAWING_NUMBER } from "./support/drawings";
import { fillField } from "./support/mainWindow";
import { clickOn, waitForNone, waitForText } from "./support/page-actions";
import { waitFor } from "./support/processes";
import { checkPdfs, filesWritten } from "./support/publishedFiles";
import { closeResults, generatedFiles, latestRun, publishAndWaitForResults, PUBLISH_BUTTON, usePublishingDay } from "./support/publishDay";
import { listedCount, readListedSheets } from "./support/sheetTable";

// A drawing of 300 frames as a user publishes it in the real shell: VKPLOT lists every frame,
// named by a rule that reads the DRAWING_NO attribute of the title block inside it, and the
// Sheet Name column shows the names the publish then writes, one checked A3 PDF per frame and
// then one merged PDF of 300 pages with a bookmark per sheet. Then a smaller drawing is
// closed in the CAD program half way through its publish: the frames after it get no PDF,
// the run ends as it went and its dialog closes. Another user of the machine probes the Plot
// service all the while and is refused everywhere but health.
const FILE = "large-drawing";
const FRAMES = 300;
const NUMBERS = Array.from({ length: FRAMES }, (_, i) => `A-${String(i + 1).padStart(3, "0")}`);
const SHORT = Array.from({ length: 10 }, (_, i) => `S-${String(i + 1).padStart(2, "0")}`);
const A3: [number, number] = [420, 297];
const pdfName = (number: string) => `${number}.pdf`;

describe("a drawing of hundreds of frames in the shell", () => {
  let out = "";
  let tower = "";
  const day = usePublishingDay(FILE, (world) => {
    out = join(world.root.root, "Published");
    tower = join(world.root.root, "Tower.dwg");
    writeFileSync(tower, drawingWithTitleBlocks(NUMBERS));
  });
  const shot = day.shot;

  beforeAll(async () => {
    await day.open({
      drawings: [tower],
      beforeCad: async (plot) => {
        await plot("POST", "/api/userprefs/batch", { saveDir: out, outputMode: "single" });
        await plot("POST", "/api/templates", RULE_BY_DRAWING_NUMBER);
        await plot("PUT", `/api/templates/${RULE_BY_DRAWING_NUMBER.id}/default`);
      },
    });
  }, 240_000);

  it("lists all 300 frames named by their title blocks and publishes one checked A3 PDF per frame under those names", async () => {
    const { session: page } = day.journey;
    await page.waitForScript("the 300 recognised frames", `return document.querySelector("[data-testid=current-document-page] table") ? true : null`, 120_000);
    await expect.poll(() => listedCount(page), { timeout: 120_000, interval: 500 }).toBe(FRAMES);
    // The Sheet Name column shows the file the rule makes of each frame's title block.
    await expect.poll(async () => (await readListedSheets(page)).map((r) => r.name), { timeout: 60_000, interval: 1000 }).toEqual(NUMBERS.map(pdfName));
    await shot("listed");

    const started = Date.now();
    const toast = await publishAndWaitForResults(page, 600_000);
    const seconds = Math.round((Date.now() - started) / 1000);
    saveArtifact(FILE, "single-publish.json", JSON.stringify({ frames: FRAMES, seconds }, null, 2));
    expect(toast).toContain(`Published: ${FRAMES}/${FRAMES} sheets`);
    await shot("published-single");

    // On disk exactly the names the column showed, each PDF whole and on A3.
    const written = filesWritten(out);
    expect(written.map((f) => basename(f))).toEqual(NUMBERS.map(pdfName));
    const pdfs = pdfsUnder(out);
    const report = await checkPdfs(out, pdfs);
    expect(report.failing).toEqual([]);
    expect(new Set(Object.values(report.sizes).map((s) => JSON.stringify(s)))).toEqual(new Set([JSON.stringify([A3])]));
    // The rows after the run: every one printed, still under its name.
    const rows = await readListedSheets(page);
    expect(rows.map((r) => r.name)).toEqual(NUMBERS.map(pdfName));
    expect(new Set(rows.map((r) => r.status))).toEqual(new Set(["printed"]));

    // The history names the same files and counts.
    const task = await latestRun(day.journey);
    expect(task).toMatchObject({ taskKind: "current_document", status: "success", outputMode: "single", totalFrames: FRAMES, successCount: FRAMES, failureCount: 0 });
    expect(generatedFiles(task)).toEqual(pdfs.slice().sort());
    await closeResults(page);
  }, 900_000);

  it("publishes the 300 frames merged into one PDF of 300 A3 pages with a bookmark per sheet", async () => {
    const { session: page } = day.journey;
    await clickOn(page, { css: "button", text: "Advanced Print Configuration" });
    await clickOn(page, { css: "[role=radio]", text: "Merge", within: "[data-advanced-config-panel]" });
    await page.waitForScript(
      "the merged mode to be chosen",
      `const r = [...document.querySelectorAll("[data-advanced-config-panel] [role=radio]")].find((e) => e.textContent.includes("Merge"));
       return r && r.getAttribute("aria-checked") === "true" ? true : null;`,
    );
    await clickOn(page, { css: "button[aria-label=Close]", within: "[data-advanced-config-panel]" });
    await waitForNone(page, "the advanced panel to close", "[data-advanced-config-panel]");
    const before = new Set(filesWritten(out));

    const started = Date.now();
    const toast = await publishAndWaitForResults(page, 600_000);
    saveArtifact(FILE, "merged-publish.json", JSON.stringify({ frames: FRAMES, seconds: Math.round((Date.now() - started) / 1000) }, null, 2));
    expect(toast).toContain("Published");
    await shot("published-merged");

    // Exactly one new file: the merged PDF, named by the rule, the singles left as they were.
    const added = filesWritten(out).filter((f) => !before.has(f));
    expect(added.map((f) => basename(f))).toEqual(["Set-Tower.pdf"]);
    const merged = join(out, added[0]!);
    const report = await checkPdfs(out, [merged]);
    expect(report.failing).toEqual([]);
    expect(report.sizes[added[0]!]).toEqual(Array.from({ length: FRAMES }, () => A3));
    expect(bookmarksOf(merged)).toEqual(NUMBERS);
    expect(filesWritten(out)).toHaveLength(FRAMES + 1);

    const task = await latestRun(day.journey);
    expect(task).toMatchObject({ taskKind: "current_document", status: "success", outputMode: "merge", totalFrames: FRAMES, successCount: FRAMES });
    expect(generatedFiles(task)).toEqual([merged]);
    await closeResults(page);
    // Back to separate PDFs for the rest of the day.
    await clickOn(page, { css: "button", text: "Advanced Print Configuration" });
    await clickOn(page, { css: "[role=radio]", text: "Single", within: "[data-advanced-config-panel]" });
    await clickOn(page, { css: "button[aria-label=Close]", within: "[data-advanced-config-panel]" });
    await waitForNone(page, "the advanced panel to close", "[data-advanced-config-panel]");
  }, 900_000);

  it("a drawing closed in the CAD program half way through its publish gets no PDF for the rest; the run ends as it went and its dialog closes", async () => {
    const { session: page, host } = day.journey;
    const drawing = join(day.world.root.root, "drawings", "Site.dwg");
    writeFileSync(drawing, drawingWithTitleBlocks(SHORT));
    const folder = join(out, "site");
    // The user gives this drawing a folder of its own in the settings: the page publishes to
    // the folder it shows, and reads the stored one only when it first meets the CAD program.
    await page.click('#sidebar-dock button[data-tab="settings"]');
    await page.waitForScript("the print settings", `return document.querySelector('[data-settings-page="print"] input') ? true : null`, 30_000);
    await fillField(page, '[data-settings-page="print"] input', folder);
    await waitFor(
      "the folder stored by the Plot service",
      async () => ((await day.journey.plot<Record<string, unknown>>("GET", "/api/userprefs")).save_dir === folder ? true : undefined),
      30_000,
    );
    const opened = await host.control<{ doc: string }>("open", { path: drawing });
    await host.control("type", { text: "VKPLOT", doc: opened.doc });
    await waitForText(page, "the page on the new drawing", "h1#current-document-title", "Site.dwg", 60_000);
    await expect.poll(() => listedCount(page), { timeout: 60_000, interval: 500 }).toBe(SHORT.length);
    await expect.poll(async () => (await readListedSheets(page)).map((r) => r.name), { timeout: 60_000, interval: 500 }).toEqual(SHORT.map(pdfName));

    // From the sixth frame on each plot takes long enough for the user to close the drawing
    // in the middle of the run.
    await host.control("fault", { call: "beginPage", delayMs: 4_000, skip: 5 });
    try {
      await clickOn(page, PUBLISH_BUTTON);
      await page.waitForScript("the progress dialog", `return document.querySelector('[aria-labelledby="publish-progress-title"]') ? true : null`, 30_000);
      // The dialog's buttons as the page shows them, noted as they change: a run that went
      // through all its frames closes its dialog on its own soon after offering Close.
      await page.execute(
        `window.__pelvarDialogButtons = [];
         new MutationObserver(() => {
           const b = document.querySelector('[aria-labelledby="publish-progress-title"] button:last-of-type');
           const seen = window.__pelvarDialogButtons;
           if (b && seen[seen.length - 1] !== b.textContent) seen.push(b.textContent);
         }).observe(document.documentElement, { subtree: true, childList: true, characterData: true });
         return null;`,
      );
      // Five PDFs written and at most two more: a later plot is under way (each takes four
      // seconds from the sixth on). A plot's partial file lives only while its page is
      // written, too briefly for a poll on a loaded machine to count on seeing it.
      await waitFor(
        "the sixth frame or a later one to be plotting",
        () => {
          const done = pdfsUnder(folder).length;
          return done >= 5 && done < SHORT.length - 2 ? true : undefined;
        },
        300_000,
        20,
      );
      // The page sends each plot only after the last one's answer, so right after the fifth
      // PDF the CAD program may still be free; the close must land in a plot, not between
      // two. The page logs a frame as it sends it, and the plot then sleeps four seconds in
      // the CAD program: two seconds after the log names the sixth frame or a later one, that
      // plot is under way.
      await page.waitForScript(
        "the page to send the sixth frame or a later one",
        `return /\] (6|7|8): /.test(document.querySelector("[data-testid=publish-progress-log]")?.textContent ?? "") || null`,
        60_000,
      );
      await new Promise((resolve) => setTimeout(resolve, 2_000));
      await host.control("close", { doc: opened.doc });
      // The run ends with Close offered; the user closes the dialog unless it went first.
      await page.waitForScript("Close in the dialog", `return (window.__pelvarDialogButtons || []).some((t) => t.includes("Close")) || null`, 120_000);
      await clickOn(page, { css: '[aria-labelledby="publish-progress-title"] button', text: "Close" }, 2_000).catch(() => undefined);
      await waitForNone(page, "the progress dialog to close", '[aria-labelledby="publish-progress-title"]', 30_000);
      const toast = await waitForText(page, "the results of the run", "[data-testid=results-toast]", "/", 30_000);
      await shot("closed-half-way");
      // The CAD program closes a drawing between two plots, once it is free: the frames whose
      // plot ended before the close have their PDF, the rest none.
      const events = (await host.control<{ entries: Array<{ kind: string; seq: number; step?: string; file?: string; doc?: string }> }>("events", { kinds: ["plot", "close"] })).entries;
      const closedAt = events.find((e) => e.kind === "close" && e.doc === opened.doc)!.seq;
      const plotted = events.filter((e) => e.kind === "plot" && e.step === "endDocument" && e.file?.startsWith(folder) && e.seq < closedAt).length;
      expect(plotted).toBeGreaterThanOrEqual(6);
      expect(plotted).toBeLessThan(SHORT.length);
      expect(toast).toContain(`${plotted}/${SHORT.length}`);
      expect(filesWritten(folder).map((f) => basename(f))).toEqual(SHORT.slice(0, plotted).map(pdfName));
      expect((await checkPdfs(folder, pdfsUnder(folder))).failing).toEqual([]);
      const task = await latestRun(day.journey);
      expect(task).toMatchObject({ status: "partial", totalFrames: SHORT.length, successCount: plotted, failureCount: SHORT.length - plotted });
      expect(generatedFiles(task)).toEqual(pdfsUnder(folder).sort());
    } finally {
      await host.control("clearFaults");
    }

    const documents = await host.control<Array<{ fileName: string }>>("documents");
    expect(documents.map((d) => basename(d.fileName))).toEqual(["Tower.dwg"]);
    expect(await hostMisuse(host)).toEqual([]);
  }, 300_000);

  it("another user of the machine was refused everywhere but health all the while", async () => {
    await day.expectColleagueRefused();
  }, 60_000);
});
