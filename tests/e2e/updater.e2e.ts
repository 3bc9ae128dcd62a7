import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { chmodSync, existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { saveArtifact } from "./support/artifacts";
import { startCadHost, type CadHostProcess } from "./support/cadHost";
import { requiredEnv } from "./support/environment";
import { screenshotNow } from "./support/mainWindow";
import { start, waitFor, type Started } from "./support/processes";
import { switchToWindow } from "./support/shell-page";
import { RUNTIME_JSON, startShellDisplay, stopShellDisplay, type ShellDisplay } from "./support/shellDisplay";
import type { Session } from "./support/webdriver";

// An update in the real shell: the web platform stand-in offers the next release (this
// build laid out as 1.0.35); the main window's notice shows it; the updater window downloads
// it with progress, cancels, downloads again and installs it into a copy of the application
// folder in a temporary install location. The install force-closes the running CAD host
// (verified by its bundle identifier), stops the Plot service, replaces the folder and
// restarts the shell, which then runs the new version and starts its own Plot service.
const appDir = requiredEnv("PELVAR_APP_DIR");
const nextApp = requiredEnv("PELVAR_TEST_NEXT_RELEASE_APP");
const platformBin = requiredEnv("PELVAR_TEST_WEB_PLATFORM_BIN");
const cadHostBin = requiredEnv("PELVAR_TEST_CADHOST_BIN");
const bundle = requiredEnv("PELVAR_TEST_PLUGIN_BUNDLE");
const FILE = "updater";
const INSTALL_JSON = ["Library", "Application Support", "VaskorPelvar", "install.json"];

interface Ready {
  update: string;
  control: string;
  overrideFile: string;
  controlToken: string;
}

function sha256(file: string): string {
  return createHash("sha256").update(readFileSync(file)).digest("hex");
}

// A process that exists and has not ended (an ended child its parent has not reaped yet
// counts as gone).
function alive(pid: number): boolean {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) !== "Z";
  } catch {
    return false;
  }
}

// The process running this executable, found through /proc.
function processRunning(executable: string): number | undefined {
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readlinkSync(`/proc/${name}/exe`) === executable) return Number(name);
    } catch {
      // gone, or another user's
    }
  }
  return undefined;
}

// The command lines of a process's children.
function childrenOf(pid: number): string[] {
  const out: string[] = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      if (Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) === pid) {
        out.push(readFileSync(`/proc/${name}/cmdline`, "utf8").replaceAll("\0", " "));
      }
    } catch {
      // gone
    }
  }
  return out;
}

// A process's open descriptors with their targets and open flags (octal).
function descriptorsOf(pid: number): string[] {
  try {
    return readdirSync(`/proc/${pid}/fd`).map((fd) => {
      const flags = /flags:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/fdinfo/${fd}`, "utf8"))?.[1];
      return `${fd} ${readlinkSync(`/proc/${pid}/fd/${fd}`)} ${flags}`;
    });
  } catch (e) {
    return [String(e)];
  }
}

const readJson = (file: string) => (existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : undefined);

describe("an update in the real shell", () => {
  let platformDir: string;
  let platform: Started | undefined;
  let ready: Ready;
  let world: ShellDisplay | undefined;
  let host: CadHostProcess | undefined;
  let installed: string;
  let restartedShell: number | undefined;

  const cadGroupFile = () => join(platformDir, "cad.pgid");

  async function control(method: string, path: string, body?: unknown): Promise<unknown> {
    const reply = await fetch(`${ready.control}${path}`, {
      method,
      headers: { "X-Control-Token": ready.controlToken, "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await reply.text();
    if (!reply.ok) throw new Error(`control ${method} ${path}: ${reply.status} ${text}`);
    return text ? JSON.parse(text) : null;
  }

  beforeAll(async () => {
    platformDir = mkdtempSync(join(tmpdir(), "pelvar-e2e-platform-"));
    platform = start(platformBin, ["--state-dir", platformDir], { PATH: process.env.PATH, HOME: platformDir });
    ready = await waitFor("the web platform stand-in", () => readJson(join(platformDir, "ready.json")) as Ready | undefined, 30_000);
    // The next release is this build laid out as 1.0.35, sent slowly enough to cancel: a few
    // MiB without debug information, so about 320 KiB/s keeps the download going for seconds.
    await control("DELETE", "/releases/1.0.35");
    await control("POST", "/releases", {
      version: "1.0.35",
      notes: "Faster sheet-set publishing.",
      pubDate: "2026-11-20T10:00:00Z",
      package: { fromDirectory: nextApp },
      delivery: { throttle: { chunkBytes: 32 << 10, intervalMs: 100 } },
    });

    // Only this test's CAD host counts as running AutoCAD (its process group, once it runs):
    // programs of the same name elsewhere on the machine are never listed, so never closed.
    const pgrep = join(platformDir, "pgrep-own");
    writeFileSync(pgrep, `#!/bin/sh\n[ -s "${cadGroupFile()}" ] || exit 1\nexec /usr/bin/pgrep -g "$(cat "${cadGroupFile()}")" "$@"\n`);
    chmodSync(pgrep, 0o755);
    world = await startShellDisplay({
      PELVAR_PLATFORM_OVERRIDE_FILE: ready.overrideFile,
      NO_PROXY: "127.0.0.1,localhost",
      PELVAR_MACOS_TOOL_PGREP: pgrep,
      // The pages' console reaches the driver's log, also after the restart.
      PELVAR_WEBVIEW_CONSOLE: "1",
    }, { resetWhenIdle: true });
    const root = world.root;

    // The temporary install location: a copy of this build's application folder.
    installed = join(root.root, "Applications", "Draftory Pelvar.app");
    execFileSync("mkdir", ["-p", dirname(installed)]);
    execFileSync("cp", ["-a", appDir, installed]);
  }, 180_000);

  afterAll(async () => {
    await host?.process.stop("SIGKILL").catch(() => undefined);
    if (restartedShell && alive(restartedShell)) process.kill(restartedShell, "SIGTERM");
    await stopShellDisplay(world);
    await platform?.stop();
    if (platformDir) rmSync(platformDir, { recursive: true, force: true });
  });

  it("shows the notice, downloads with progress and cancel, installs, and restarts on the new version", async () => {
    const w = world!;
    const root = w.root;
    const shell = join(installed, "Contents", "MacOS", "vaskor-pelvar-shell");
    const session: Session = await w.driver.newSession(shell, ["--automation"]);
    const shot = async (name: string) => saveArtifact(FILE, `${name}.png`, await screenshotNow(session));
    const phase = (wanted: string, timeoutMs = 60_000) =>
      session.waitForScript(
        `the updater in phase ${wanted}`,
        `const w = document.getElementById("updater-window"); return w && w.dataset.phase === "${wanted}" ? true : null`,
        timeoutMs,
      );
    try {
      await waitFor("the main window's webview", () => switchToWindow(session, "main").then(() => true), 30_000);
      const origin = await session.waitForScript<string>(
        "start-up to pass and the Plot origin to show",
        `const shown = document.querySelector('[data-testid="plot-origin"]');
         return !document.getElementById('startup-overlay') && shown && shown.textContent ? shown.textContent : null`,
        90_000,
      );

      // A running CAD program with the plug-in, connected to the shell's Plot service.
      host = startCadHost(cadHostBin, bundle, root.root, root.env, ["layouts.dwg"]);
      const cad = host.process.child;
      writeFileSync(cadGroupFile(), String(cad.pid));
      await waitFor(
        "the CAD host's client",
        async () => {
          if (cad.exitCode !== null) throw new Error(`the CAD host exited: ${host?.process.output()}`);
          const clients = (await fetch(`${origin}/api/clients`).then((r) => r.json())) as Array<{ processId: number; connected: boolean }>;
          return clients.find((c) => c.connected && c.processId === cad.pid);
        },
        30_000,
      );

      // The notice for the newer release.
      const notice = await session.waitForScript<string>(
        "the update notice",
        `const n = document.querySelector('[data-testid="update-notice"]'); return n ? n.textContent : null`,
        30_000,
      );
      expect(notice).toContain("v1.0.35");
      expect(notice).toContain("1.0.34");
      await shot("1-notice");

      // View update opens the updater window, which checks at once.
      await session.click('[data-testid="update-notice"] button:last-of-type');
      await switchToWindow(session, "updater");
      await session.waitForScript("the updater window to show", "return document.visibilityState === 'visible'", 15_000);
      await phase("available");
      await shot("2-available");

      // Download with progress, then cancel.
      await session.click('[data-testid="updater-main-action"]');
      const percent = await session.waitForScript<string>(
        "download progress",
        `const bar = document.querySelector('[role="progressbar"]');
         const v = bar && bar.getAttribute("aria-valuenow"); return v && Number(v) > 0 ? v : null`,
        60_000,
      );
      expect(Number(percent)).toBeLessThan(100);
      await shot("3-downloading");
      await session.click('[data-testid="updater-main-action"]');
      await phase("available", 15_000);

      // Download again to the end: the confirmation opens at once.
      await session.click('[data-testid="updater-main-action"]');
      await phase("ready", 180_000);
      await session.waitForScript("the confirmation", `return document.querySelector('[role="alertdialog"]') ? true : null`);
      await shot("4-confirm");

      const shellPid = processRunning(shell);
      expect(shellPid).toBeDefined();
      const plotBefore = readJson(join(root.home, ...RUNTIME_JSON)) as { pid: number; serviceVersion: string };
      expect(plotBefore.serviceVersion).toBe("1.0.34");
      const oldShell = sha256(shell);
      const newShell = sha256(join(nextApp, "Contents", "MacOS", "vaskor-pelvar-shell"));
      expect(newShell).not.toBe(oldShell);

      // Install: the page goes away with the restart, so nothing more is asked of it.
      await session.click('[role="alertdialog"] button:last-of-type');

      // The CAD host was force-closed and the old Plot service stopped.
      const code = await Promise.race([host.process.exited, new Promise<string>((r) => setTimeout(() => r("running"), 30_000))]);
      expect(code).toBeNull();
      expect(cad.signalCode).toBe("SIGKILL");
      await waitFor("the old Plot service to stop", () => (alive(plotBefore.pid) ? undefined : true), 30_000);

      // The folder holds the new version, whole.
      await waitFor("the new application folder", () => (sha256(shell) === newShell ? true : undefined), 60_000);
      expect(readFileSync(join(installed, "Contents", "Info.plist"), "utf8")).toContain("<string>1.0.35</string>");

      // The same process now runs the new executable, without the automation argument.
      restartedShell = shellPid;
      await waitFor(
        "the shell to restart",
        () => (readFileSync(`/proc/${shellPid}/cmdline`, "utf8") === `${shell}\0` ? true : undefined),
        30_000,
      );
      // The install clears its staging, with the old version in it, before the restart: on a
      // loaded machine that removal can still run when the new folder is already in place.
      expect(readdirSync(dirname(installed))).toEqual(["Draftory Pelvar.app"]);
      // The restarted shell reports its version: it starts the new Plot service and records
      // itself as the installed 1.0.35 shell when it repairs the plug-in.
      const locator = await waitFor(
        "the restarted shell's install record",
        () => {
          const record = readJson(join(root.home, ...INSTALL_JSON)) as { shellVersion?: string; shellPath?: string } | undefined;
          return record?.shellVersion === "1.0.35" ? record : undefined;
        },
        150_000,
      );
      expect(locator.shellPath).toBe(shell);
      const plotAfter = await waitFor(
        "the new Plot service",
        () => {
          const d = readJson(join(root.home, ...RUNTIME_JSON)) as { pid: number; serviceVersion: string } | undefined;
          return d && d.serviceVersion === "1.0.35" && alive(d.pid) ? d : undefined;
        },
        90_000,
      );
      expect(plotAfter.pid).not.toBe(plotBefore.pid);
      expect(alive(shellPid!)).toBe(true);

      // The restarted shell's main window, as the user meets the new version: found and shot
      // on the display itself, since the restarted program is no longer driven.
      const x11 = (args: string[]) => execFileSync(args[0]!, args.slice(1), { env: root.env, encoding: "utf8" });
      await waitFor(
        "the restarted shell's window on the screen",
        () => {
          const ids = [...x11(["xwininfo", "-root", "-tree"]).matchAll(/^\s+(0x[0-9a-f]+) "Draftory Pelvar":/gm)].map((m) => m[1]!);
          return ids.find((id) => /Map State: IsViewable/.test(x11(["xwininfo", "-id", id])));
        },
        60_000,
      );
      saveArtifact(FILE, "5-restarted.png", execFileSync("import", ["-window", "root", "png:-"], { env: root.env }));
      saveArtifact(FILE, "driver.log", w.driver.output());
    } catch (failure) {
      const state = {
        restartedShell: restartedShell && alive(restartedShell) ? readFileSync(`/proc/${restartedShell}/cmdline`, "utf8") : "gone",
        children: restartedShell ? childrenOf(restartedShell) : [],
        descriptors: restartedShell ? descriptorsOf(restartedShell) : [],
        unixSockets: (() => {
          try {
            return execFileSync("ss", ["-xp"], { encoding: "utf8" }).split("\n").filter((l) => /X11|Xvfb|vaskor/.test(l));
          } catch (e) {
            return [String(e)];
          }
        })(),
        install: readJson(join(root.home, ...INSTALL_JSON)) ?? null,
        runtime: readJson(join(root.home, ...RUNTIME_JSON)) ?? null,
      };
      saveArtifact(FILE, "state.json", JSON.stringify(state, null, 2));
      const xvfb = readdirSync("/proc").find((name) => {
        try {
          return readFileSync(`/proc/${name}/cmdline`, "utf8").startsWith("Xvfb\0") &&
            readFileSync(`/proc/${name}/environ`, "utf8").includes(`HOME=${root.home}\0`);
        } catch {
          return false;
        }
      });
      for (const [what, pid] of [["restarted-shell", restartedShell], ["xvfb", xvfb ? Number(xvfb) : undefined]] as const) {
        if (!pid || !alive(pid)) continue;
        try {
          const stacks = execFileSync("gdb", ["-p", String(pid), "-batch", "-ex", "thread apply all bt 30"], { timeout: 60_000 });
          saveArtifact(FILE, `${what}-stacks.txt`, stacks);
        } catch (e) {
          saveArtifact(FILE, `${what}-stacks.txt`, String(e));
        }
      }
      await shot("failure").catch(() => undefined);
      saveArtifact(FILE, "driver.log", w.driver.output());
      if (host) saveArtifact(FILE, "cad-host.log", host.process.output());
      saveArtifact(FILE, "platform.log", platform?.output() ?? "");
      throw failure;
    }
  }, 480_000);
});
