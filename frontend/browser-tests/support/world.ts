import { afterAll, afterEach, beforeAll } from "vitest";

import { startFixture, type BrowserFixture } from "./fixture";

// A test file's world and its hooks: the fixture started before the file's first test; after
// each test a failure's artifacts saved, the Node answers dropped and the pages closed; after
// the last, the fixture torn down (keeping HOME when anything failed). Each file has its own
// world on ports of its own, so files may run side by side.

export interface WorldParts {
  /** Without the Plot service (the fixture's `plot: false`). */
  plot?: boolean;
  /** How long the fixture and `start` may take together; the tier's hook time-out otherwise. */
  startTimeoutMs?: number;
  /** What the file adds to the fixture (CAD clients, a CAD host), once it runs. */
  start?(fx: BrowserFixture): Promise<void>;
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
      fixture = await startFixture(file, { plot: parts.plot });
      await parts.start?.(fixture);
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
