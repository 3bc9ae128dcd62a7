import { defineConfig } from "vitest/config";

// Browser tests drive Debian's chromium against the production build. Each file starts its own
// static server, Plot service, CAD host and browser on free ports, and spends most of its time
// waiting on them, so files run side by side; scripts/test sets how many.
export default defineConfig({
  test: {
    environment: "node",
    include: ["browser-tests/*.browser.ts"],
    fileParallelism: true,
    maxWorkers: Number(process.env.PELVAR_TEST_FILE_WORKERS) || 2,
    minWorkers: 1,
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
