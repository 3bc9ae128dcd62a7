import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

import { authorizePlotCalls, forgetPlotCalls } from "./plotAuth";

// Every run gets its own HOME and XDG folders, so nothing touches the real home and no two
// runs share WebKit data, runtime files or sockets. Files run side by side (and beside the
// browser tier), so by default a world shares nothing machine-wide either: its Plot service
// takes a free port instead of the product port, and its shell counts as running CAD
// programs only those of its own HOME.
export interface TestRoot {
  root: string;
  home: string;
  env: NodeJS.ProcessEnv;
  remove(): void;
}

const SAME_HOME_PGREP = fileURLToPath(new URL("../tools/pgrep-same-home", import.meta.url));

export function makeTestRoot(extra: NodeJS.ProcessEnv = {}): TestRoot {
  const root = mkdtempSync(join(tmpdir(), "pelvar-e2e-"));
  const dirs = {
    home: join(root, "home"),
    run: join(root, "run"),
    data: join(root, "data"),
    config: join(root, "config"),
    cache: join(root, "cache"),
  };
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true, mode: 0o700 });
  authorizePlotCalls(dirs.home);
  const env: NodeJS.ProcessEnv = {
    PATH: process.env.PATH,
    HOME: dirs.home,
    XDG_RUNTIME_DIR: dirs.run,
    XDG_DATA_HOME: dirs.data,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    NO_AT_BRIDGE: "1",
    LANG: "C.UTF-8",
    // lets the test runner find and stop anything a test leaves behind
    PELVAR_TEST_RUN: process.env.PELVAR_TEST_RUN,
    PELVAR_PLOT_PORT: "0",
    PELVAR_MACOS_TOOL_PGREP: SAME_HOME_PGREP,
    ...extra,
  };
  return {
    root,
    home: dirs.home,
    env,
    remove: () => {
      forgetPlotCalls(dirs.home);
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// A program or folder the tier needs, named by CTest; without it the file fails at once.
export function requiredEnv(name: string): string {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the end-to-end tier through scripts/test, which builds it`);
  return value;
}
