// The multi-drawing batch measured through the UI on the real stack: the simulated CAD host
// with the built plug-in, the Plot service and the production build in chromium. Ten drawings
// of ten model-space frames each are queued on the batch page and published; the figures are
// the time per drawing and per frame beside the plot engine's own time (each nativeplot round
// trip through the service, the plug-in and the host's plot), which is the bare baseline: the
// rest is what the batch adds (opening, font repair, recognition, matching, history, closing),
// of which 1.5 s per drawing are the fixed settle waits after opening and after font repair.
// Writes its figures to PELVAR_BATCH_BENCH_OUT (JSON) for scripts/bench.
//   npx vitest run --config vitest.road-bench.config.ts bench/batch-road
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { startCadHost, type CadHost } from "../support/cadHost";
import { startFixture, type BrowserFixture } from "../support/fixture";
import { drawingOf, reportFigures } from "./figures";

const DRAWINGS = 10;
const FRAMES = 10;

const pdfCount = (dir: string): number =>
  existsSync(dir) ? readdirSync(dir, { recursive: true }).filter((name) => String(name).toLowerCase().endsWith(".pdf")).length : 0;

describe("batch road", () => {
  let fx: BrowserFixture;
  let cad: CadHost | undefined;
  const figures: Record<string, number>[] = [];

  beforeAll(async () => {
    fx = await startFixture("batch-road-bench");
  });
  afterAll(async () => {
    reportFigures("PELVAR_BATCH_BENCH_OUT", figures);
    if (cad) await cad.stop();
    await fx?.teardown(false);
  });

  it(`${DRAWINGS} drawings of ${FRAMES} frames`, async () => {
    const home = fx.plot!.home;
    const dir = join(home, "batch-bench");
    mkdirSync(dir, { recursive: true });
    const drawings = Array.from({ length: DRAWINGS }, (_, i) => join(dir, `D${String(i + 1).padStart(2, "0")}.dwg`));
    for (const path of drawings) writeFileSync(path, drawingOf(FRAMES));
    const open = join(dir, "open.dwg");
    writeFileSync(open, drawingOf(1));
    const out = join(dir, "out");
    await fx.plot!.request("POST", "/api/userprefs/batch", { saveDir: out, outputMode: "single" });
    cad = startCadHost(fx.plot!, [open]);
    const client = await cad.waitForReadyClient(30_000);

    const { page } = await fx.openPage("main");
    await page.evaluate(() => performance.setResourceTimingBufferSize(10_000));
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.locator("#startup-overlay").waitFor({ state: "detached" });
    await page.locator(`[data-client-id="${client.clientId}"][data-document-ready="true"]`).click();
    await page.locator('[data-destination="model_batch"]').click();
    await page.locator("#batch-page-title").waitFor();
    await page.evaluate((p) => (window as any).__PELVAR_FAKE__.handle("plugin:dialog|open", p), drawings);
    await page.locator('[aria-haspopup="menu"]').first().click();
    await page.locator('[role="menuitem"]').first().click();
    await expect.poll(() => page.locator("tbody tr").count()).toBe(DRAWINGS);

    await page.evaluate(() => performance.clearResourceTimings());
    const started = performance.now();
    await page.getByRole("button", { name: "Publish / Print (Ctrl+P)" }).click();
    await page.getByTestId("results-toast").waitFor({ timeout: 900_000 });
    const batchMs = performance.now() - started;
    expect(pdfCount(out)).toBe(DRAWINGS * FRAMES);
    const plotEngineMs = await page.evaluate(() =>
      performance
        .getEntriesByType("resource")
        .filter((e) => e.name.includes("/nativeplot"))
        .reduce((sum, e) => sum + e.duration, 0),
    );
    const round = (n: number) => Math.round(n * 10) / 10;
    figures.push({
      drawings: DRAWINGS,
      framesPerDrawing: FRAMES,
      batchMs: Math.round(batchMs),
      perDrawingMs: round(batchMs / DRAWINGS),
      perFrameMs: round(batchMs / (DRAWINGS * FRAMES)),
      plotEngineMs: Math.round(plotEngineMs),
      plotEnginePerFrameMs: round(plotEngineMs / (DRAWINGS * FRAMES)),
      plotEngineShare: Math.round((plotEngineMs / batchMs) * 1000) / 1000,
    });
    await page.close();
  }, 900_000);
});
