import { writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { describe, expect, it } from "vitest";

import { saveArtifact } from "./support/artifacts";
import { hostMisuse } from "./support/cadHost";
import { drawingWithTitleBlocks, pdfsUnder } from "./support/drawings";
import { waitFor } from "./support/processes";
import { checkPdfs, filesWritten } from "./support/publishedFiles";
import { generatedFiles, latestRun, publishAndWaitForResults, usePublishingDay } from "./support/publishDay";
import { listedCount, readListedSheets } from "./support/sheetTable";

// A drawing of 1,000 frames in the real shell, for correctness at that scale (the time goes
// to the benchmarks): VKPLOT lists every frame under the name the default rule gives it, and
// a publish writes exactly those 1,000 PDFs, each whole and on A3, which the history names.
// Another user of the machine probes the Plot service meanwhile.
const FILE = "thousand-frames";
const FRAMES = 1000;
const NUMBERS = Array.from({ length: FRAMES }, (_, i) => `K-${String(i + 1).padStart(4, "0")}`);

describe("a drawing of 1,000 frames in the shell", () => {
  let out = "";
  let campus = "";
  const day = usePublishingDay(FILE, (world) => {
    out = join(world.root.root, "Published");
    campus = join(world.root.root, "Campus.dwg");
    writeFileSync(campus, drawingWithTitleBlocks(NUMBERS));
  });

  it("lists the 1,000 frames and publishes exactly the 1,000 PDFs the Sheet Name column names", async () => {
    const typed = Date.now();
    const journey = await day.open({
      drawings: [campus],
      beforeCad: async (plot) => {
        await plot("POST", "/api/userprefs/batch", { saveDir: out, outputMode: "single" });
      },
    });
    const { session: page, host } = journey;
    await expect.poll(() => listedCount(page), { timeout: 180_000, interval: 500 }).toBe(FRAMES);
    const listedMs = Date.now() - typed;
    // The default rule names each frame by its drawing and position.
    const listed = await waitFor(
      "every row named",
      async () => {
        const rows = await readListedSheets(page);
        return rows.length === FRAMES && rows.every((r) => r.name.endsWith(".pdf")) ? rows : undefined;
      },
      120_000,
      1000,
    );
    const names = listed.map((r) => r.name);
    expect(new Set(names).size).toBe(FRAMES);
    await day.shot("listed");

    const started = Date.now();
    const toast = await publishAndWaitForResults(page, 1_500_000);
    const publishSeconds = Math.round((Date.now() - started) / 1000);
    saveArtifact(FILE, "times.json", JSON.stringify({ frames: FRAMES, shellStartToListedMs: listedMs, publishSeconds }, null, 2));
    console.log(`${FRAMES} frames: listed ${listedMs} ms after the shell started, published in ${publishSeconds} s`);
    expect(toast).toContain(`Published: ${FRAMES}/${FRAMES} sheets`);
    await day.shot("published");

    const written = filesWritten(out);
    expect(written.map((f) => basename(f)).sort()).toEqual(names.slice().sort());
    const pdfs = pdfsUnder(out);
    const report = await checkPdfs(out, pdfs);
    expect(report.failing).toEqual([]);
    expect(new Set(Object.values(report.sizes).map((s) => JSON.stringify(s)))).toEqual(new Set([JSON.stringify([[420, 297]])]));

    const task = await latestRun(journey);
    expect(task).toMatchObject({ taskKind: "current_document", status: "success", totalFrames: FRAMES, successCount: FRAMES, failureCount: 0 });
    expect(generatedFiles(task)).toEqual(pdfs.slice().sort());
    const after = await readListedSheets(page);
    expect(new Set(after.map((r) => r.status))).toEqual(new Set(["printed"]));
    expect(await hostMisuse(host)).toEqual([]);
  }, 1_800_000);

  it("another user of the machine was refused everywhere but health all the while", async () => {
    await day.expectColleagueRefused();
  }, 60_000);
});
