import { defineConfig } from "vitest/config";
import { BaseSequencer, type TestSpecification } from "vitest/node";

import { longestFirst } from "../../frontend/browser-tests/support/longestFirst";

class LongestFirst extends BaseSequencer {
  override async sort(files: TestSpecification[]): Promise<TestSpecification[]> {
    return longestFirst(["thousand-frames", "large-drawing", "screen-sweep", "scripts-run", "sheet-set-day", "publish-faults"], await super.sort(files));
  }
}

// Each end-to-end file starts its own Xvfb (a display of its own), WebKitWebDriver and programs
// in a world of its own (see support/environment.ts), so files run side by side; scripts/test
// sets how many.
export default defineConfig({
  test: {
    environment: "node",
    include: ["*.e2e.ts"],
    fileParallelism: true,
    sequence: { sequencer: LongestFirst },
    maxWorkers: Number(process.env.PELVAR_TEST_FILE_WORKERS) || 2,
    minWorkers: 1,
    testTimeout: 90_000,
    hookTimeout: 60_000,
  },
});
