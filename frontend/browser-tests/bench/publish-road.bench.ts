// The whole road of model-space publishing, measured through the UI on the real stack: the
// simulated CAD host with the built plug-in, the Plot service and the production build in
// chromium. For drawings of 1, 10, 100 and 1,000 frames:
// - listing: from the launch intent reaching the running page (what VKPLOT hands the shell)
//   to the page listing the recognised frames;
// - publishing: the run's time beside its floor measured in the same run, the plot engine's
//   own time from the CAD host's plot log plus one bare relay round trip (page -> Plot ->
//   CAD hub -> plug-in -> back, sent from the page) per frame, the same floor with the round
//   trip sent from Node beside it, and the page's JavaScript heap before and after;
// - 1,000 frames beside 100: the publish must stay linear.
// Writes its figures to PELVAR_BENCH_OUT (JSON) for scripts/bench.
//   npx vitest run --config vitest.road-bench.config.ts bench/publish-road
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { startCadHost, type CadHost } from "../support/cadHost";
import { launchIntent, startFixture, type BrowserFixture } from "../support/fixture";
import {
  drawingOf,
  engineTime,
  logMarks,
  markPublishInPage,
  nodeRelayRoundTripMs,
  publishMsInPage,
  relayRoundTripMs,
  reportFigures,
  round1,
} from "./figures";

const SIZES = [1, 10, 100, 1000] as const;

interface Figure {
  frames: number;
  intentToListedMs: number;
  publishMs?: number;
  perFrameMs?: number;
  engineMs?: number;
  relayRoundTripMs?: number;
  floorMs?: number;
  /** The same floor with the relay round trip taken from Node, outside the browser. */
  nodeRelayRoundTripMs?: number;
  nodeFloorMs?: number;
  /** The page's JavaScript heap after a full collection, before the listing and after the publish. */
  heapBeforeMb?: number;
  heapAfterMb?: number;
}

// What the page still holds once everything collectable is collected.
async function heapInUseMb(page: Page): Promise<number> {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send("HeapProfiler.collectGarbage");
    const { usedSize } = await cdp.send("Runtime.getHeapUsage");
    return Math.round((usedSize / 2 ** 20) * 10) / 10;
  } finally {
    await cdp.detach();
  }
}

const pdfCount = (dir: string): number =>
  existsSync(dir) ? readdirSync(dir, { recursive: true }).filter((name) => String(name).toLowerCase().endsWith(".pdf")).length : 0;

describe("publish road", () => {
  let fx: BrowserFixture;
  const figures: Figure[] = [];

  beforeAll(async () => {
    fx = await startFixture("publish-road-bench");
  });
  afterAll(async () => {
    reportFigures("PELVAR_BENCH_OUT", figures);
    await fx?.teardown(false);
  });

  for (const n of SIZES) {
    it(`${n} frame(s)`, async () => {
      const home = fx.plot!.home;
      const dir = join(home, `bench-${n}`);
      mkdirSync(dir, { recursive: true });
      const drawing = join(dir, `frames-${n}.dwg`);
      writeFileSync(drawing, drawingOf(n));
      const out = join(dir, "out");
      await fx.plot!.request("POST", "/api/userprefs/batch", { saveDir: out, outputMode: "single" });
      let cad: CadHost | null = startCadHost(fx.plot!, [drawing]);
      let close = async () => undefined as void;
      try {
        const client = await cad.waitForReadyClient(30_000);
        const intent = launchIntent(2, { target: "client", clientId: client.clientId, clientName: "AutoCAD", route: "model-current", source: "deep-link" });
        fx.handlers.set("get_launch_intent", () => launchIntent(1));
        const fp = await fx.openPage("main");
        const { page } = fp;
        close = () => page.close();
        await page.setViewportSize({ width: 1200, height: 800 });
        await page.locator("#startup-overlay").waitFor({ state: "detached" });
        await page.locator(`[data-client-id="${client.clientId}"][data-document-ready="true"]`).waitFor();

        fx.handlers.set("get_launch_intent", () => intent);
        // The table draws only the rows in view; its row count says how many it lists.
        const listed = () =>
          page.evaluate(() => {
            const rowCount = Number(document.querySelector("[data-testid=current-document-page] table")?.getAttribute("aria-rowcount"));
            return Number.isFinite(rowCount) && rowCount > 0 ? rowCount - 1 : 0;
          });
        const heapBeforeMb = await heapInUseMb(page);
        const started = performance.now();
        await fp.emit("shell-launch-intent", intent);
        await expect.poll(listed, { timeout: 120_000, interval: 20 }).toBe(n);
        const figure: Figure = { frames: n, intentToListedMs: Math.round(performance.now() - started) };
        figures.push(figure);

        const relay = await relayRoundTripMs(page, fx.plot!, client.clientId);
        const nodeRelay = await nodeRelayRoundTripMs(fx.plot!, client.clientId);
        const marks = await logMarks(cad);
        await markPublishInPage(page);
        await page.getByRole("button", { name: "Publish / Print (Ctrl+P)" }).click();
        await page.getByRole("dialog", { name: /Publish Complete/ }).waitFor({ timeout: 900_000 });
        const publishMs = await publishMsInPage(page);
        const engine = await engineTime(cad, marks.plots);
        expect(engine.plots).toBe(n);
        expect(pdfCount(out)).toBe(n);
        Object.assign(figure, {
          publishMs: Math.round(publishMs),
          perFrameMs: round1(publishMs / n),
          engineMs: Math.round(engine.engineMs),
          relayRoundTripMs: round1(relay),
          floorMs: Math.round(engine.engineMs + relay * n),
          nodeRelayRoundTripMs: round1(nodeRelay),
          nodeFloorMs: Math.round(engine.engineMs + nodeRelay * n),
          heapBeforeMb,
          heapAfterMb: await heapInUseMb(page),
        });
      } finally {
        await close();
        if (cad) {
          await cad.stop();
          cad = null;
        }
      }
    }, 900_000);
  }
});
