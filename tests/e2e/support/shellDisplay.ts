import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";

import { makeTestRoot, type TestRoot } from "./environment";
import { killAll, processesOfHome } from "./homeProcesses";
import { invoke } from "./shell-page";
import { WebDriver, type Session } from "./webdriver";
import { startXvfb, type Display, type XvfbOptions } from "./xvfb";

export const RUNTIME_JSON = ["Library", "Application Support", "VaskorPelvar", "runtime.json"];

// One test file's world: a fresh HOME, a private Xvfb and a WebKitWebDriver on it.
export interface ShellDisplay {
  root: TestRoot;
  display: Display;
  driver: WebDriver;
}

export async function startShellDisplay(extraEnv: NodeJS.ProcessEnv = {}, xvfb: XvfbOptions = {}): Promise<ShellDisplay> {
  const root = makeTestRoot(extraEnv);
  const display = await startXvfb(root.env, xvfb);
  root.env.DISPLAY = display.display;
  const driver = await WebDriver.start(root.env);
  return { root, display, driver };
}

// The Plot service outlives the shell by design, so a test stops the one its shell started:
// through the shell when it still answers, else by the pid in the runtime file, and then
// whatever else still runs in the world's home.
export async function stopShellDisplay(world: ShellDisplay | undefined, session?: Session): Promise<void> {
  if (!world) return;
  try {
    if (session) await invoke(session, "stop_plot_service", {}, 10_000).catch(() => undefined);
  } finally {
    const runtime = join(world.root.home, ...RUNTIME_JSON);
    if (existsSync(runtime)) {
      try {
        process.kill(JSON.parse(readFileSync(runtime, "utf8")).pid, "SIGKILL");
      } catch {
        // already gone
      }
    }
    await session?.delete().catch(() => undefined);
    await world.driver.stop();
    await world.display.stop();
    // A Plot service the shell started again while an earlier one was stopping has no
    // runtime file of its own to be found by.
    killAll(processesOfHome(world.root.home));
    world.root.remove();
  }
}
