import { defineConfig } from "vitest/config";

// The build check reads the production output, so it only runs right after `vite build`.
const buildCheck = process.env.PELVAR_BUILD_CHECK === "1";

export default defineConfig({
  esbuild: { jsx: "automatic" },
  test: {
    environment: buildCheck ? "node" : "jsdom",
    setupFiles: buildCheck ? [] : ["test/setup.ts"],
    include: buildCheck ? ["test/build.test.ts"] : ["**/*.test.{ts,tsx}"],
    exclude: buildCheck
      ? ["node_modules/**"]
      : ["node_modules/**", "dist/**", "test/build.test.ts", "browser-tests/**"],
    restoreMocks: true,
    // Worker threads start faster than forked processes, which counts with about a hundred
    // files on a machine of two cores; no test here needs a process of its own.
    pool: "threads",
    // jsdom renders of whole pages take seconds when every core is busy (CI runs the
    // native tiers beside this one); a hang still fails, only later.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
