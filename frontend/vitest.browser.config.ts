import { defineConfig } from "vitest/config";
import { BaseSequencer, type TestSpecification } from "vitest/node";

import { longestFirst } from "./browser-tests/support/longestFirst";

class LongestFirst extends BaseSequencer {
  override async sort(files: TestSpecification[]): Promise<TestSpecification[]> {
    return longestFirst(["sheet-set-virtual", "current-document", "sheet-set-sources", "visual-frame", "updater", "multi-drawing"], await super.sort(files));
  }
}

// Browser tests drive Debian's chromium against the production build. Each file starts its own
// browser and spends most of its time waiting on the programs it drives, so files run side by
// side (scripts/test sets how many); the files of one worker share its static server, Plot
// service and CAD host, which the global set-up keeps and resets between two files.
export default defineConfig({
  test: {
    environment: "node",
    include: ["browser-tests/*.browser.ts"],
    globalSetup: ["browser-tests/support/sharedWorlds.global.ts"],
    fileParallelism: true,
    sequence: { sequencer: LongestFirst },
    maxWorkers: Number(process.env.PELVAR_TEST_FILE_WORKERS) || 2,
    minWorkers: 1,
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
