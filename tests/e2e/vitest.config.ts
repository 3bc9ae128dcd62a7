import { defineConfig } from "vitest/config";

// Each end-to-end file starts its own Xvfb, WebKitWebDriver and programs; one at a time keeps
// two windows from racing for the same display.
export default defineConfig({
  test: {
    environment: "node",
    include: ["*.e2e.ts"],
    fileParallelism: false,
    testTimeout: 90_000,
    hookTimeout: 60_000,
  },
});
