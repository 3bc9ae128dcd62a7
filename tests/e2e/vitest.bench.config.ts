import { defineConfig } from "vitest/config";

// The benchmarks that need the real shell (scripts/bench runs them; tier 5 does not).
export default defineConfig({
  test: {
    environment: "node",
    include: ["bench/*.bench.ts"],
    fileParallelism: false,
    testTimeout: 1_800_000,
    hookTimeout: 120_000,
  },
});
