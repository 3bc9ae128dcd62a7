// The whole road of model-space publishing, measured through the UI on the real stack: the
// simulated CAD host with the built plug-in, the Plot service and the production build in
// chromium. For drawings of 1, 10 and 100 frames: the time from the launch intent to the page
// listing the recognised frames, and the publish time per frame beside the plot engine's own
// time (each nativeplot round trip through the service, the plug-in and the host's plot).
// Writes its figures to PELVAR_BENCH_OUT (JSON) for scripts/bench.
//   npx vitest run --config vitest.road-bench.config.ts
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { startCadHost, type CadHost } from "../support/cadHost";
import { launchIntent, startFixture, type BrowserFixture } from "../support/fixture";
import { drawingOf, reportFigures } from "./figures";

const SIZES = [1, 10, 100] as const;

interface Figure {
  frames: number;
  intentToListedMs: number;
  publishMs: number;
  perFrameMs: number;
  plotEngineMs: number;
  plotEngineShare: number;
}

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
      await fx.plot!.request("POST", "/api/userprefs/batch", { saveDir: join(dir, "out"), outputMode: "single" });
      let cad: CadHost | null = startCadHost(fx.plot!, [drawing]);
      try {
        const client = await cad.waitForReadyClient(30_000);
        fx.handlers.set("get_launch_intent", () =>
          launchIntent(1, { target: "client", clientId: client.clientId, clientName: "AutoCAD", route: "model-current", source: "deep-link" }),
        );
        const started = performance.now();
        const { page } = await fx.openPage("main");
        // Room for one timing entry per plot of the largest run.
        await page.evaluate(() => performance.setResourceTimingBufferSize(10_000));
        await page.setViewportSize({ width: 1200, height: 800 });
        const rows = page.locator("[data-testid=current-document-page] tbody tr");
        await expect.poll(() => rows.count(), { timeout: 120_000, interval: 50 }).toBe(n);
        const listed = performance.now();

        await page.getByRole("button", { name: "Publish / Print (Ctrl+P)" }).click();
        const publishStart = performance.now();
        await page.getByRole("dialog", { name: /Publish Complete/ }).waitFor({ timeout: 600_000 });
        const publishMs = performance.now() - publishStart;
        const plotEngineMs = await page.evaluate(() =>
          performance
            .getEntriesByType("resource")
            .filter((e) => e.name.includes("/nativeplot"))
            .reduce((sum, e) => sum + e.duration, 0),
        );
        figures.push({
          frames: n,
          intentToListedMs: Math.round(listed - started),
          publishMs: Math.round(publishMs),
          perFrameMs: Math.round((publishMs / n) * 10) / 10,
          plotEngineMs: Math.round(plotEngineMs),
          plotEngineShare: Math.round((plotEngineMs / publishMs) * 1000) / 1000,
        });
        await page.close();
      } finally {
        if (cad) {
          await cad.stop();
          cad = null;
        }
      }
    }, 900_000);
  }
});
