import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { basename, join, resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { saveArtifact } from "./support/artifacts";
import { cadFixtures } from "./support/cadHost";
import { killAll, processesOfHome } from "./support/homeProcesses";
import { start, waitFor } from "./support/processes";
import { shellProcessesOf } from "./support/mainWindow";
import { switchToWindow } from "./support/shell-page";
import { RUNTIME_JSON, startShellDisplay, stopShellDisplay, type ShellDisplay } from "./support/shellDisplay";
import { makeTestRoot, requiredEnv } from "./support/environment";
import { startXvfb } from "./support/xvfb";

// `scripts/run` itself, as a new user meets the system on a fresh home: the shell starts,
// installs the plug-in and its Plot service, then the CAD host auto-loads the installed
// plug-in with the sample drawing and runs VKPLOT, so the main window shows that drawing's
// frames ready to publish. With --demo it publishes them through the UI on its own display.
// And as a newcomer sees it on their own screen, with no driver attached: the shell's main
// window mapped on the X server, then, after VKPLOT, the recognised sample frames, in a
// screenshot of the whole screen taken from the X server.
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
  return processesOfHome(home, /AutoCAD 2026\.app/, true);
}

// The Plot service outlives a run by design, and a run killed early may leave its CAD host:
// a test stops both for its home.
function stopWhatTheRunLeft(home: string): void {
  const runtime = join(home, ...RUNTIME_JSON);
  const pids = existsSync(runtime) ? [JSON.parse(readFileSync(runtime, "utf8")).pid as number] : [];
  killAll([...pids, ...cadHostsOf(home)]);
}

describe("scripts/run on a fresh home", () => {
  let world: ShellDisplay;

  beforeAll(async () => {
    world = await startShellDisplay({ PELVAR_BUILD_DIR: buildDir });
  });
  afterAll(async () => {
    killAll(cadHostsOf(world.root.home));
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
    stopWhatTheRunLeft(root.home);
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

// The shell's main windows mapped on the display, as xwininfo's tree lists them: named after
// the product or of the shell's window class, as large as the main window (the updater's is
// smaller), and viewable by their own report.
function mappedMainWindows(display: string): string[] {
  const tree = execFileSync("xwininfo", ["-root", "-tree", "-display", display], { encoding: "utf8" });
  return [...tree.matchAll(/^\s+(0x[0-9a-f]+) (.*?)\s+(\d+)x(\d+)[+-]/gm)]
    .filter((m) => /Draftory Pelvar"|vaskor-pelvar-shell/i.test(m[2]!) && Number(m[3]) >= 800)
    .filter((m) => execFileSync("xwininfo", ["-id", m[1]!, "-display", display], { encoding: "utf8" }).includes("Map State: IsViewable"))
    .map((m) => `${m[1]} ${m[2]} ${m[3]}x${m[4]}`);
}

// When a process started, on Date.now()'s clock: /proc gives its start in clock ticks after
// boot (the 22nd field of its stat) and the time since boot.
function startedAtMs(pid: number): number {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const startTicks = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[19]);
  const ticksPerSecond = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }));
  const uptime = Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]);
  return Date.now() - (uptime - startTicks / ticksPerSecond) * 1000;
}

describe("scripts/run with a display, as a newcomer sees it", () => {
  const root = makeTestRoot({ PELVAR_BUILD_DIR: buildDir });
  let display: Awaited<ReturnType<typeof startXvfb>> | undefined;
  let runStarted: ReturnType<typeof start> | undefined;

  beforeAll(async () => {
    display = await startXvfb(root.env);
    root.env.DISPLAY = display.display;
  });
  afterAll(async () => {
    await runStarted?.stop();
    stopWhatTheRunLeft(root.home);
    await display?.stop();
    root.remove();
  });

  it("maps the real main window, then shows the sample's recognised frames after VKPLOT, in a screenshot from the X server", async () => {
    const launched = Date.now();
    const script = (runStarted = start("bash", [run], root.env));
    const serviceLog = join(root.home, "Library", "Application Support", "VaskorPelvar", "plot", "logs", "plot-service.log");
    try {
      // A run that ends before its window shows fails at once, with what it printed.
      const ended = script.exited.then((code) => {
        throw new Error(`scripts/run ended with ${code}: ${script.output()}`);
      });
      const windows = await Promise.race([
        waitFor(
          "the main window on the X server",
          () => {
            const mapped = mappedMainWindows(display!.display);
            return mapped.length > 0 ? mapped : undefined;
          },
          240_000,
          100,
        ),
        ended,
      ]);
      const mappedAt = Date.now();
      const mappedMs = mappedAt - launched;
      // Of that, the shell's own part: from its process start to its window mapped (the rest
      // is the run's set-up and build check).
      const shellPid = shellProcessesOf(root.home).find((pid) => readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0]!.endsWith("/vaskor-pelvar-shell"));
      const shellToMappedMs = shellPid ? Math.round(mappedAt - startedAtMs(shellPid)) : null;
      // The page listed the sample's frames: it names the listed rows (the Sheet Name column)
      // once its frame analysis and paper match are back from the Plot service.
      await waitFor(
        "the sample's frames listed and named",
        () => (existsSync(serviceLog) && /POST \/api\/papermatch 200[^]*POST \/api\/naming\/single 200/.test(readFileSync(serviceLog, "utf8")) ? true : undefined),
        120_000,
        200,
      );
      // The screen once it stopped changing for two seconds: the rows painted (the home page's
      // uptime changes every second, so it never passes for this).
      const grab = () => execFileSync("import", ["-display", display!.display, "-window", "root", "png:-"], { maxBuffer: 64 << 20 });
      const shot = await waitFor(
        "the screen to settle",
        async () => {
          const frames = [grab()];
          for (let i = 0; i < 3; i++) {
            await new Promise((r) => setTimeout(r, 700));
            frames.push(grab());
          }
          return frames.every((f) => f.equals(frames[0]!)) ? frames[0] : undefined;
        },
        60_000,
        0,
      );
      const saved = saveArtifact("scripts-run", "newcomer-screen.png", shot);
      saveArtifact("scripts-run", "newcomer-times.json", JSON.stringify({ launchToMainWindowMappedMs: mappedMs, shellStartToMainWindowMappedMs: shellToMappedMs, windows }, null, 2));
      console.log(`scripts/run: main window mapped ${mappedMs} ms after launch, ${shellToMappedMs} ms after the shell started; screen in ${saved}`);
      expect(shellToMappedMs).not.toBeNull();
      expect(statSync(saved).size).toBeGreaterThan(10_000);
      expect(cadHostsOf(root.home).length).toBe(1);
    } catch (failure) {
      saveArtifact("scripts-run", "newcomer-output.txt", script.output());
      throw failure;
    }
  }, 300_000);
});
