import { defineConfig } from "vitest/config";

// The whole-road publish benchmark: the browser fixture's real stack, run on demand by
// scripts/bench (not a test tier).
export default defineConfig({
  test: {
    environment: "node",
    include: ["browser-tests/bench/*.bench.ts"],
    fileParallelism: false,
    testTimeout: 900_000,
    hookTimeout: 120_000,
  },
});
