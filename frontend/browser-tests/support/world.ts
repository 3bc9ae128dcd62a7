import { afterAll, afterEach, beforeAll } from "vitest";

import type { CadHost } from "./cadHost";
import { startFixture, type BrowserFixture } from "./fixture";
import { leaseSharedWorld } from "./sharedWorld";

// A test file's world and its hooks: the fixture started before the file's first test; after
// each test a failure's artifacts saved, the Node answers dropped and the pages closed; after
// the last, the fixture torn down (keeping HOME when anything failed). Files run side by side,
// each worker's files one after another on the worker's shared Plot service (and CAD host),
// which is put back to a first start between two files; a file that asks for `fresh` has
// processes of its own on ports of its own.

export interface WorldParts {
  /** Without the Plot service (the fixture's `plot: false`). */
  plot?: boolean;
  /**
   * A Plot service of the file's own instead of the worker's shared one (which refuses to stop
   * or restart): for a file that stops or restarts it.
   */
  fresh?: boolean;
  /** The file works with the worker's CAD host, which `start` receives (null in a fresh world). */
  cad?: boolean;
  /** How long the fixture and `start` may take together; the tier's hook time-out otherwise. */
  startTimeoutMs?: number;
  /** What the file adds to the fixture (CAD clients, a CAD host), once it runs. */
  start?(fx: BrowserFixture, sharedCad: CadHost | null): Promise<void>;
  /** Back to a clean state after each test, once a failure's artifacts are saved. */
  reset?(fx: BrowserFixture): Promise<void>;
  /** Stops what `start` added, before the fixture's teardown; what it throws fails the file after that teardown. */
  stop?(): Promise<void>;
}

export interface World {
  readonly fx: BrowserFixture;
}

export function useWorld(file: string, parts: WorldParts = {}): World {
  let fixture: BrowserFixture | undefined;
  let failed = false;

  beforeAll(async () => {
    try {
      const shared = parts.plot === false || parts.fresh ? null : await leaseSharedWorld({ cad: parts.cad ?? false });
      try {
        fixture = await startFixture(file, { plot: parts.plot, shared });
      } catch (e) {
        await shared?.release(true).catch(() => undefined);
        throw e;
      }
      await parts.start?.(fixture, shared?.cad ?? null);
    } catch (e) {
      failed = true;
      throw e;
    }
  }, parts.startTimeoutMs);

  afterEach(async (ctx) => {
    if (!fixture) return;
    if (ctx.task.result?.state === "fail") {
      failed = true;
      await fixture.saveFailure(ctx.task.name.replace(/\W+/g, "-"));
    }
    fixture.handlers.clear();
    for (const p of fixture.browser.context.pages()) await p.close();
    await parts.reset?.(fixture);
  });

  afterAll(async () => {
    let stopError: unknown = null;
    try {
      await parts.stop?.();
    } catch (e) {
      stopError = e;
      failed = true;
    }
    await fixture?.teardown(failed);
    if (stopError) throw stopError;
  });

  return {
    get fx() {
      if (!fixture) throw new Error(`the world of ${file} is not started`);
      return fixture;
    },
  };
}
