// Start-up: launch to main window mapped, cold (a fresh HOME: no plug-in installed, no Plot
// service) and warm (the same HOME again, the Plot service left running as the shell leaves
// it), for the shell and two programs of the same desktop layer:
// - the static page window, hidden until its static page has loaded and asks to be shown: the
//   shell's main window is shown by its page in the same way, so this is the layer's least time
//   to show a page, and the floor the shell is judged against;
// - the bare window (desktop-smoke), mapped as soon as the layer builds it, before any page has
//   loaded: the layer's least time to map any window, shown beside it.
// Runs on its own Xvfb display. Hermetic: the platform's "is the CAD program running" probe
// answers "no", so a CAD program elsewhere on the machine cannot defer the plug-in install of
// a cold start.
// Usage: node bench/startup.mjs <shell> <bare window program> <static page program> <out.json> [runs]
import { spawn, execFileSync } from "node:child_process";
import { chmodSync, mkdtempSync, readFileSync, writeFileSync, existsSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";

const [shell, bare, staticPage, out, runsText] = process.argv.slice(2);
const runs = Number(runsText ?? 3);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Top-level windows of the display that are mapped and at least window-sized. A window
// that goes away while the root is listed (the previous run's, or a program's short-lived
// helper window) fails the listing, and a listing can stall on a busy server; either poll
// counts as "none yet".
const query = { stdio: ["ignore", "pipe", "ignore"], timeout: 5_000 };
const mappedWindows = (display) => {
  let text;
  try {
    text = execFileSync("xwininfo", ["-root", "-children"], { ...query, env: { ...process.env, DISPLAY: display } }).toString();
  } catch {
    return [];
  }
  const ids = [...text.matchAll(/^\s+(0x[0-9a-f]+) .*?(\d+)x(\d+)\+/gm)]
    .filter((m) => Number(m[2]) >= 400 && Number(m[3]) >= 300)
    .map((m) => m[1]);
  return ids.filter((id) => {
    try {
      const info = execFileSync("xwininfo", ["-id", id], { ...query, env: { ...process.env, DISPLAY: display } });
      return /Map State: IsViewable/.test(info.toString());
    } catch {
      return false; // gone between the two questions
    }
  });
};

// As tests/e2e/support/xvfb.ts starts it: without -noreset the server resets when its last
// client leaves, which programs started and ended back to back keep doing, and may not answer
// a client that connects during the reset.
const startXvfb = async () => {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const display = await new Promise((resolve, reject) => {
    xvfb.stdio[3].once("data", (d) => resolve(":" + d.toString().trim()));
    xvfb.once("exit", (code) => reject(new Error(`Xvfb ended with ${code} before it named its display`)));
  });
  return { xvfb, display };
};

// Milliseconds from spawn to the first mapped window; the program is ended afterwards.
const noCadProgram = join(mkdtempSync(join(tmpdir(), "pelvar-startup-tools-")), "pgrep");
writeFileSync(noCadProgram, "#!/bin/sh\nexit 1\n");
chmodSync(noCadProgram, 0o755);

const launchToMapped = async (program, home, display) => {
  const started = performance.now();
  const env = { ...process.env, HOME: home, DISPLAY: display, PELVAR_MACOS_TOOL_PGREP: noCadProgram };
  const child = spawn(program, [], { env, stdio: "ignore" });
  try {
    for (;;) {
      if (child.exitCode !== null) throw new Error(`${program} ended with ${child.exitCode} before its window was mapped`);
      if (mappedWindows(display).length > 0) return performance.now() - started;
      if (performance.now() - started > 120_000) throw new Error(`${program} mapped no window within 120 s`);
      await sleep(5);
    }
  } finally {
    child.kill("SIGKILL");
    await new Promise((r) => (child.exitCode !== null ? r() : child.once("exit", r)));
  }
};

// The Plot service outlives the shell by design; the benchmark stops the one it caused.
const stopPlot = (home) => {
  const runtime = join(home, "Library", "Application Support", "VaskorPelvar", "runtime.json");
  if (!existsSync(runtime)) return;
  try {
    process.kill(JSON.parse(readFileSync(runtime, "utf8")).pid, "SIGTERM");
  } catch {}
};

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const { xvfb, display } = await startXvfb();
const result = {};
try {
  for (const [name, program] of [["bare", bare], ["staticPage", staticPage], ["shell", shell]]) {
    const cold = [], warm = [];
    for (let i = 0; i < runs; i++) {
      const home = mkdtempSync(join(tmpdir(), "pelvar-startup-"));
      try {
        cold.push(await launchToMapped(program, home, display));
        await sleep(500); // the first run's Plot service settles before the warm one
        warm.push(await launchToMapped(program, home, display));
      } finally {
        stopPlot(home);
        rmSync(home, { recursive: true, force: true });
      }
    }
    result[name] = { coldMs: median(cold), warmMs: median(warm), cold, warm };
  }
} finally {
  xvfb.kill();
  rmSync(dirname(noCadProgram), { recursive: true, force: true });
}
writeFileSync(out, JSON.stringify(result, null, 2));
