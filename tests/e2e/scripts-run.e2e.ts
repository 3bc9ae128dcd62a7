import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { basename, join, resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { saveArtifact } from "./support/artifacts";
import { cadFixtures } from "./support/cadHost";
import { start, waitFor } from "./support/processes";
import { switchToWindow } from "./support/shell-page";
import { RUNTIME_JSON, startShellDisplay, stopShellDisplay, type ShellDisplay } from "./support/shellDisplay";
import { makeTestRoot, requiredEnv } from "./support/environment";

// `scripts/run` itself, as a new user meets the system on a fresh home: the shell starts,
// installs the plug-in and its Plot service, then the CAD host auto-loads the installed
// plug-in with the sample drawing and runs VKPLOT, so the main window shows that drawing's
// frames ready to publish. With --demo it publishes them through the UI on its own display.
const buildDir = requiredEnv("PELVAR_BUILD_DIR");
const shell = requiredEnv("PELVAR_TEST_SHELL_BIN");
const cadHost = requiredEnv("PELVAR_TEST_CADHOST_BIN");
const run = resolve(__dirname, "..", "..", "scripts", "run");
const SAMPLE_FRAMES = 4;
const samplesDir = resolve(__dirname, "..", "..", "stand-ins", "cad", "samples");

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

  it("opens the main window on the sample drawing with its frames ready to publish", async () => {
    const session = await world.driver.newSession(run, ["--automation"]);
    try {
      await waitFor("the main window's webview", () => switchToWindow(session, "main").then(() => true), 120_000);
      const shown = await session.waitForScript<{ title: string; rows: number; publish: boolean }>(
        "the current-drawing page with the sample's frames",
        `if (document.getElementById('startup-overlay')) return null;
         const rows = document.querySelectorAll('[data-testid=current-document-page] tbody tr').length;
         const publish = [...document.querySelectorAll('button')].find((b) => (b.textContent || '').includes('Ctrl+P'));
         if (rows === 0 || !publish) return null;
         return { title: document.querySelector('h1#current-document-title')?.textContent || '', rows, publish: !publish.disabled };`,
        120_000,
      );
      expect(shown).toEqual({ title: expect.stringContaining("site-plans.dwg"), rows: SAMPLE_FRAMES, publish: true });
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
    for (const dir of [cadFixtures, samplesDir]) expect(readdirSync(dir).filter((name) => /\.dwl2?$/i.test(name))).toEqual([]);
    expect(existsSync(join(world.root.home, "Documents", "Vaskor Pelvar Samples", "site-plans.dwg"))).toBe(true);
  }, 300_000);
});

describe("scripts/run --demo on a fresh home", () => {
  const root = makeTestRoot({ PELVAR_BUILD_DIR: buildDir });

  afterAll(() => {
    // The Plot service outlives the run by design; the test stops the one the demo started.
    const runtime = join(root.home, ...RUNTIME_JSON);
    if (existsSync(runtime)) {
      try {
        process.kill(JSON.parse(readFileSync(runtime, "utf8")).pid, "SIGKILL");
      } catch {
        // already gone
      }
    }
    for (const pid of cadHostsOf(root.home)) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // ended meanwhile
      }
    }
    root.remove();
  });

  it("publishes the sample's frames through the UI on its own display, prints the PDFs and a screenshot, and exits 0", async () => {
    const demo = start("bash", [run, "--demo"], root.env);
    const code = await Promise.race([
      demo.exited,
      new Promise<never>((_, reject) => setTimeout(() => reject(new Error(`scripts/run --demo did not end: ${demo.output()}`)), 280_000)),
    ]).finally(() => demo.stop());
    const out = demo.output();
    if (code !== 0) saveArtifact("scripts-run", "demo-output.txt", out);
    expect(code).toBe(0);
    const pdfs = [...out.matchAll(/^run: demo: PDF (.+)$/gm)].map((m) => m[1]!);
    expect(pdfs.map((p) => basename(p))).toEqual(["site-plans-01.pdf", "site-plans-02.pdf", "site-plans-03.pdf", "site-plans-04.pdf"]);
    for (const pdf of pdfs) {
      expect(pdf.startsWith(join(root.home, "Documents", "Vaskor Pelvar Samples", "PDF"))).toBe(true);
      expect(() => execFileSync("qpdf", ["--check", pdf])).not.toThrow();
    }
    const shot = /^run: demo: screenshot (.+)$/m.exec(out)?.[1];
    expect(shot && readFileSync(shot).subarray(1, 4).toString()).toBe("PNG");
    saveArtifact("scripts-run", "demo-published.png", readFileSync(shot!));
    expect(cadHostsOf(root.home)).toEqual([]);
  }, 300_000);
});
