// The multi-drawing batch measured through the UI on the real stack: the simulated CAD host
// with the built plug-in, the Plot service and the production build in chromium. Ten drawings
// of ten model-space frames each are queued on the batch page and published; the figure is
// the batch's time beside its floor measured in the same run: the plot engine's own time and
// the CAD program's own open and close times from the host's logs, one bare relay round trip
// per frame sent from the page (the same floor from Node stands beside it), and the fixed
// settle waits the batch keeps (1,000 ms after opening a drawing and 500 ms after its font
// repair). The run ends when its progress dialog says it is complete, as the publish
// benchmark's does. The rest is what the batch adds (recognition, matching,
// history, the requests between).
// Writes its figures to PELVAR_BATCH_BENCH_OUT (JSON) for scripts/bench.
//   npx vitest run --config vitest.road-bench.config.ts bench/batch-road
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { startCadHost, type CadHost } from "../support/cadHost";
import { startFixture, type BrowserFixture } from "../support/fixture";
import {
  drawingOf,
  engineTime,
  logMarks,
  markPublishInPage,
  nodeRelayRoundTripMs,
  openCloseTime,
  publishMsInPage,
  relayRoundTripMs,
  reportFigures,
  round1,
} from "./figures";

const DRAWINGS = 10;
const FRAMES = 10;
const SETTLE_MS_PER_DRAWING = 1000 + 500;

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
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.locator("#startup-overlay").waitFor({ state: "detached" });
    await page.locator(`[data-client-id="${client.clientId}"][data-document-ready="true"]`).click();
    await page.locator('[data-destination="model_batch"]').click();
    await page.locator("#batch-page-title").waitFor();
    await page.evaluate((p) => (window as any).__PELVAR_FAKE__.handle("plugin:dialog|open", p), drawings);
    await page.locator('[aria-haspopup="menu"]').first().click();
    await page.locator('[role="menuitem"]').first().click();
    await expect.poll(() => page.locator("tbody tr").count()).toBe(DRAWINGS);

    const relay = await relayRoundTripMs(page, fx.plot!, client.clientId);
    const nodeRelay = await nodeRelayRoundTripMs(fx.plot!, client.clientId);
    const marks = await logMarks(cad);
    await markPublishInPage(page);
    await page.getByRole("button", { name: "Publish / Print (Ctrl+P)" }).click();
    await page.getByRole("dialog", { name: /Publish Complete/ }).waitFor({ timeout: 900_000 });
    const batchMs = await publishMsInPage(page);
    await page.getByTestId("results-toast").waitFor({ timeout: 60_000 });
    expect(pdfCount(out)).toBe(DRAWINGS * FRAMES);
    const engine = await engineTime(cad, marks.plots);
    expect(engine.plots).toBe(DRAWINGS * FRAMES);
    const { openMs, closeMs } = await openCloseTime(cad, marks.events);
    const settleMs = SETTLE_MS_PER_DRAWING * DRAWINGS;
    figures.push({
      drawings: DRAWINGS,
      framesPerDrawing: FRAMES,
      batchMs: Math.round(batchMs),
      perDrawingMs: round1(batchMs / DRAWINGS),
      engineMs: Math.round(engine.engineMs),
      openCloseMs: Math.round(openMs + closeMs),
      relayRoundTripMs: round1(relay),
      settleMs,
      floorMs: Math.round(engine.engineMs + openMs + closeMs + relay * DRAWINGS * FRAMES + settleMs),
      nodeRelayRoundTripMs: round1(nodeRelay),
      nodeFloorMs: Math.round(engine.engineMs + openMs + closeMs + nodeRelay * DRAWINGS * FRAMES + settleMs),
    });
    await page.close();
  }, 900_000);
});
