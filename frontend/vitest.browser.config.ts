import { defineConfig } from "vitest/config";

// Browser tests drive Debian's chromium against the production build; one file at a time,
// because each file starts its own static server, Plot service and browser.
export default defineConfig({
  test: {
    environment: "node",
    include: ["browser-tests/*.browser.ts"],
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
