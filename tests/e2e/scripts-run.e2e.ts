import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { saveArtifact } from "./support/artifacts";
import { cadFixtures } from "./support/cadHost";
import { waitFor } from "./support/processes";
import { switchToWindow } from "./support/shell-page";
import { RUNTIME_JSON, startShellDisplay, stopShellDisplay, type ShellDisplay } from "./support/shellDisplay";
import { requiredEnv } from "./support/environment";

// `scripts/run` itself, as a new user meets the system on a fresh home: the shell starts,
// installs the plug-in and its Plot service, then the CAD host auto-loads the installed
// plug-in with a sample drawing, and the main window lists that client with its drawing ready.
const buildDir = requiredEnv("PELVAR_BUILD_DIR");
const shell = requiredEnv("PELVAR_TEST_SHELL_BIN");
const cadHost = requiredEnv("PELVAR_TEST_CADHOST_BIN");
const run = resolve(__dirname, "..", "..", "scripts", "run");

function pidAlive(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// The CAD hosts of this test's home (scripts/run starts one; it must end with the run).
function cadHostsOf(home: string): number[] {
  const out: number[] = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmd = readFileSync(`/proc/${entry}/cmdline`, "utf8");
      const env = readFileSync(`/proc/${entry}/environ`, "utf8");
      if (cmd.includes("AutoCAD 2026.app") && env.split("\0").includes(`HOME=${home}`)) out.push(Number(entry));
    } catch {
      // gone or not ours
    }
  }
  return out;
}

describe("scripts/run on a fresh home", () => {
  let world: ShellDisplay;

  beforeAll(async () => {
    world = await startShellDisplay({ PELVAR_BUILD_DIR: buildDir });
  });
  afterAll(async () => {
    for (const pid of cadHostsOf(world.root.home)) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // ended meanwhile
      }
    }
    await stopShellDisplay(world);
  });

  it("shows the CAD host's client with a ready drawing in the main window", async () => {
    const session = await world.driver.newSession(run, ["--automation"]);
    try {
      await waitFor("the main window's webview", () => switchToWindow(session, "main").then(() => true), 120_000);
      const listed = await session.waitForScript<{ id: string; ready: string }>(
        "the main window to list a CAD client with a ready drawing",
        `if (document.getElementById('startup-overlay')) return null;
         const item = document.querySelector('[data-testid="cad-client-list"] li[data-document-ready="true"]');
         return item ? { id: item.getAttribute('data-client-id'), ready: item.getAttribute('data-document-ready') } : null;`,
        90_000,
      );
      expect(listed.ready).toBe("true");
      expect(existsSync(join(world.root.home, ...RUNTIME_JSON))).toBe(true);
      const addins = join(world.root.home, "Library", "Application Support", "Autodesk", "ApplicationAddins");
      expect(existsSync(join(addins, "vaskorcadbridgemac.bundle"))).toBe(true);
      expect(cadHostsOf(world.root.home).length).toBe(1);
      saveArtifact("scripts-run", "main.png", await session.screenshot());
    } catch (failure) {
      await session
        .execute<string>("return document.body ? document.body.innerText : ''")
        .then((text) => saveArtifact("scripts-run", "failure-text.txt", text))
        .catch(() => undefined);
      const log = join(buildDir, "cad-host.log");
      if (existsSync(log)) saveArtifact("scripts-run", "cad-host.log", readFileSync(log, "utf8"));
      saveArtifact("scripts-run", "driver.log", world.driver.output());
      throw failure;
    } finally {
      await session.delete();
    }
    // Ending the shell ends the run, and the run stops the CAD host it started.
    await waitFor("the CAD host to stop with the run", () => (cadHostsOf(world.root.home).length === 0 ? true : undefined), 20_000);
    expect(cadHostsOf(world.root.home).filter(pidAlive)).toEqual([]);
    // The sample drawing was opened from a copy: no lock file lands beside the fixtures.
    expect(readdirSync(cadFixtures).filter((name) => /\.dwl2?$/i.test(name))).toEqual([]);
    expect(existsSync(join(world.root.home, "Documents", "Vaskor Pelvar Samples", "layouts.dwg"))).toBe(true);
  }, 300_000);
});
