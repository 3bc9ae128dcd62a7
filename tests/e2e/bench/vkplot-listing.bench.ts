import { copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { afterAll, beforeAll, describe, it } from "vitest";

import { startCadHost, type CadHostProcess } from "../support/cadHost";
import { drawingWithTitleBlocks } from "../support/drawings";
import { requiredEnv } from "../support/environment";
import { waitForPlotOrigin, waitForReadyClient } from "../support/mainWindow";
import { waitFor } from "../support/processes";
import { switchToWindow } from "../support/shell-page";
import { startShellDisplay, stopShellDisplay, type ShellDisplay } from "../support/shellDisplay";
import type { Session } from "../support/webdriver";

// From VKPLOT typed in the CAD program to the recognised frames listed in the real shell's
// window, for drawings of 10, 100 and 1,000 frames. Each run is a CAD program started on a
// drawing the shell has never seen, with the window on another page, so nothing of the
// listing is done before the command. The shell stays up between runs, as a user's does.
const SIZES = [10, 100, 1000];
const RUNS = Number(process.env.PELVAR_LISTING_BENCH_RUNS ?? 3);

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

describe("VKPLOT to frames listed in the shell", () => {
  let world: ShellDisplay;
  let session: Session | undefined;
  let host: CadHostProcess | undefined;

  beforeAll(async () => {
    world = await startShellDisplay({ PELVAR_SHELL_EXECUTABLE: requiredEnv("PELVAR_TEST_SHELL_BIN") });
  });
  afterAll(async () => {
    await host?.process.stop();
    await stopShellDisplay(world, session);
  });

  it("times each size", async () => {
    session = await world.driver.newSession(requiredEnv("PELVAR_TEST_SHELL_BIN"), ["--automation"]);
    const page = session;
    await waitFor("the main window's webview", () => switchToWindow(page, "main").then(() => true), 60_000);
    await page.waitForScript("the start-up to pass", "return document.getElementById('startup-overlay') ? null : true", 90_000);
    const origin = await waitForPlotOrigin(world.root.home);
    const results: Array<{ frames: number; runs: number[]; vkplotToListedMs: number }> = [];
    for (const frames of SIZES) {
      const source = join(world.root.root, `source-${frames}.dwg`);
      writeFileSync(source, drawingWithTitleBlocks(Array.from({ length: frames }, (_, i) => `L-${i + 1}`)));
      const runs: number[] = [];
      for (let run = 0; run < RUNS; run++) {
        const drawing = join(world.root.root, `run-${run}`, `Listing ${frames}.dwg`);
        mkdirSync(dirname(drawing), { recursive: true });
        copyFileSync(source, drawing);
        host = startCadHost(requiredEnv("PELVAR_TEST_CADHOST_BIN"), requiredEnv("PELVAR_TEST_PLUGIN_BUNDLE"), world.root.root, world.root.env, [drawing]);
        await waitForReadyClient(origin, host, 60_000);
        // The window away from the workspace, as after a day's other work (before the first
        // VKPLOT it shows the dashboard).
        await page.execute(`document.querySelector('#sidebar-dock button[data-tab="history"]')?.click(); return null;`);
        await page.waitForScript("another page", `return document.querySelector("[data-testid=current-document-page]") ? null : true`, 30_000);
        // The page notes the moment it lists them, so WebDriver's round trips do not count.
        await page.execute(
          `const [frames, title] = arguments;
           window.__listedAt = undefined;
           const t = setInterval(() => {
             const table = document.querySelector("[data-testid=current-document-page] table");
             const h1 = document.querySelector("h1#current-document-title");
             if (table && Number(table.getAttribute("aria-rowcount")) - 1 === frames && h1 && h1.textContent.includes(title)) {
               window.__listedAt = Date.now();
               clearInterval(t);
             }
           }, 2);
           return null;`,
          [frames, `Listing ${frames}`],
        );
        const typed = Date.now();
        await host.control("type", { text: "VKPLOT" });
        const listedAt = await waitFor(
          `${frames} frames listed`,
          async () => (await page.execute<number | null>("return window.__listedAt ?? null")) ?? undefined,
          120_000,
          50,
        );
        runs.push(listedAt - typed);
        await host.process.stop();
        host = undefined;
      }
      results.push({ frames, runs, vkplotToListedMs: median(runs) });
      console.log(`VKPLOT to ${frames} frames listed: ${runs.join(", ")} ms`);
    }
    const out = process.env.PELVAR_LISTING_BENCH_OUT;
    if (out) writeFileSync(out, JSON.stringify(results, null, 2));
  }, 1_800_000);
});
