import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

import { makeTestRoot, type TestRoot } from "./environment";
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

// Processes whose HOME is this world's: a Plot service the shell started again while an
// earlier one was stopping has no runtime file of its own to be found by.
function processesOfHome(home: string): number[] {
  const found: number[] = [];
  for (const entry of readdirSync("/proc")) {
    const pid = Number(entry);
    if (!Number.isInteger(pid) || pid === process.pid) continue;
    try {
      if (readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`HOME=${home}`)) found.push(pid);
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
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
    for (const pid of processesOfHome(world.root.home)) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // already gone
      }
    }
    world.root.remove();
  }
}
