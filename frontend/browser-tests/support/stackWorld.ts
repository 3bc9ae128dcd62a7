import { expect } from "vitest";
import type { Page } from "playwright-core";

import { isAbsolute } from "node:path";

import { fixtureCopy, startCadHost, type CadHost } from "./cadHost";
import type { BrowserFixture, MainWindowOptions } from "./fixture";
import type { PlotService } from "./plotService";
import { useWorld } from "./world";

// A test file's world on the real stack: the fixture's static server, Plot service and
// chromium, and the simulated CAD host with the built plug-in holding the file's drawings.
// After each test the service's faults are cleared; after the last the host must exit 0 (the
// worker's shared host, when it is one, at the end of the run).

export interface StackWorld {
  readonly fx: BrowserFixture;
  readonly plot: PlotService;
  /** The Plot service's (and the CAD host's) HOME. */
  readonly home: string;
  readonly cad: CadHost;
  /** The CAD host's client, connected with a ready drawing. */
  readonly clientId: string;
  /** Opens the main window in the CAD host's client workspace. */
  openClient(options?: Omit<MainWindowOptions, "client">): Promise<Page>;
}

export interface StackParts {
  /**
   * Lays out the file's drawings in HOME and names those the CAD host opens: absolute paths
   * of copies in HOME, or names of the CAD stand-in's fixtures.
   */
  drawings(home: string): string[];
  /** How long the host's client may take to become ready; 30 s unless given. */
  readyTimeoutMs?: number;
  /** More clean-up after each test. */
  reset?(world: StackWorld): Promise<void>;
}

export function useStackWorld(file: string, parts: StackParts): StackWorld {
  const readyTimeoutMs = parts.readyTimeoutMs ?? 30_000;
  let host: CadHost | undefined;
  let shared = false;
  let client = "";

  const started = <T>(value: T | undefined | "", what: string): T => {
    if (value === undefined || value === "") throw new Error(`the ${what} of ${file} is not started`);
    return value as T;
  };

  const base = useWorld(file, {
    cad: true,
    // The fixture, then the host and its client's first recognition.
    startTimeoutMs: readyTimeoutMs + 60_000,
    async start(fx, sharedCad) {
      const home = fx.plot!.home;
      if (sharedCad) {
        // The worker's host has no drawing open: it opens the file's as a user would.
        host = sharedCad;
        shared = true;
        for (const d of parts.drawings(home)) await host.control("open", { path: isAbsolute(d) ? d : fixtureCopy(home, d) });
      } else {
        host = startCadHost(fx.plot!, parts.drawings(home));
      }
      client = (await host.waitForReadyClient(readyTimeoutMs)).clientId;
    },
    async reset(fx) {
      await fx.plot!.faults({ delay: null, fail: null });
      await parts.reset?.(world);
    },
    async stop() {
      // The shared host's end is checked by the worker's runner.
      if (host && !shared) expect(await host.stop(), `the CAD host's exit status; its log:\n${host.stderr()}`).toBe(0);
    },
  });

  const world: StackWorld = {
    get fx() {
      return base.fx;
    },
    get plot() {
      return base.fx.plot!;
    },
    get home() {
      return base.fx.plot!.home;
    },
    get cad() {
      return started(host, "CAD host");
    },
    get clientId() {
      return started(client, "CAD client");
    },
    openClient: (options = {}) => base.fx.openMain({ ...options, client: world.clientId }),
  };
  return world;
}
