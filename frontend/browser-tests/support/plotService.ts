import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";

import { authorizePlotCalls } from "../../../tests/e2e/support/plotAuth";
import type { PlotRuntimeDescriptor } from "../../plot/types";
import { spawnTracked } from "./processes";

export type PlotDescriptor = PlotRuntimeDescriptor & { shutdownToken: string };

export interface PlotService {
  home: string;
  descriptor: PlotDescriptor;
  stderr(): string;
  /** Calls a test-control or other endpoint from Node (no Origin header). */
  request(method: string, path: string, body?: unknown): Promise<Response>;
  health(): Promise<Record<string, unknown>>;
  faults(rules: Record<string, unknown>): Promise<void>;
  state(): Promise<Record<string, unknown>>;
  /** Stops through the shutdown endpoint; resolves with the exit status. */
  stop(): Promise<number | null>;
  running(): boolean;
}

const RUNTIME_PATH = ["Library", "Application Support", "VaskorPelvar", "runtime.json"];

export function plotBinary(): string | null {
  return process.env.PELVAR_TEST_PLOT_BIN || null;
}

async function waitFor<T>(probe: () => T | null, timeoutMs: number, what: string): Promise<T> {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const value = probe();
    if (value !== null) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

/** The calls of a running service, from any process that knows its descriptor. */
export function plotCalls(
  home: string,
  descriptor: PlotDescriptor,
  stderr: () => string,
): Pick<PlotService, "home" | "descriptor" | "stderr" | "request" | "health" | "faults" | "state"> {
  const request = (method: string, path: string, body?: unknown) =>
    fetch(descriptor.origin + path, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  return {
    home,
    descriptor,
    stderr,
    request,
    async health() {
      return (await (await request("GET", "/api/lifecycle/health")).json()) as Record<string, unknown>;
    },
    async faults(rules) {
      const reply = await request("POST", "/api/test/faults", rules);
      if (!reply.ok) throw new Error(`faults: HTTP ${reply.status}`);
    },
    async state() {
      return (await (await request("GET", "/api/test/state")).json()) as Record<string, unknown>;
    },
  };
}

/**
 * Starts the Plot service like its own test fixture: a fresh HOME, a private copy of a
 * WebServer folder holding only the executable, and an environment of only the settings
 * the browser tests need. An existing HOME may be passed to restart in the same place.
 */
export async function startPlotService(
  pageOrigin: string,
  existingHome?: string,
  options: { stderrFile?: string } = {},
): Promise<PlotService> {
  const bin = plotBinary();
  if (!bin) throw new Error("PELVAR_TEST_PLOT_BIN is not set");
  const home = existingHome ?? mkdtempSync(join(tmpdir(), "pelvar-browser-home-"));
  const webServer = mkdtempSync(join(tmpdir(), "pelvar-webserver-"));
  const exe = join(webServer, "WebServer", basename(bin));
  mkdirSync(join(webServer, "WebServer"));
  copyFileSync(bin, exe);
  const runtimeFile = join(home, ...RUNTIME_PATH);
  rmSync(runtimeFile, { force: true });
  // Node's fetch carries this service's connection token from here on, as its user's calls do.
  authorizePlotCalls(home);

  const proc = spawnTracked(exe, [], {
    cwd: join(webServer, "WebServer"),
    env: {
      HOME: home,
      PATH: process.env.PATH ?? "/usr/bin:/bin",
      PELVAR_PLOT_PORT: "0",
      PELVAR_PLOT_ALLOWED_ORIGINS: pageOrigin,
      PELVAR_PLOT_TEST_CONTROL: "1",
      PELVAR_PLOT_LOG_STDERR: "1",
    },
    stderrFile: options.stderrFile,
  });

  const descriptor = await waitFor<PlotDescriptor>(
    () => {
      if (proc.exitCode() !== undefined) throw new Error(`the Plot service exited with ${proc.exitCode()}: ${proc.stderr()}`);
      if (!existsSync(runtimeFile)) return null;
      try {
        return JSON.parse(readFileSync(runtimeFile, "utf8")) as PlotDescriptor;
      } catch {
        return null;
      }
    },
    5000,
    "runtime.json",
  );

  return {
    ...plotCalls(home, descriptor, proc.stderr),
    running: () => proc.exitCode() === undefined,
    async stop() {
      if (proc.exitCode() !== undefined) return proc.exitCode() ?? null;
      await fetch(descriptor.origin + "/api/lifecycle/shutdown", {
        method: "POST",
        headers: { "X-Vaskor-Shutdown-Token": descriptor.shutdownToken },
      }).catch(() => undefined);
      const timer = new Promise<"timeout">((r) => setTimeout(() => r("timeout"), 5000));
      const outcome = await Promise.race([proc.exited, timer]);
      rmSync(webServer, { recursive: true, force: true });
      if (outcome === "timeout") {
        proc.child.kill("SIGKILL");
        throw new Error("the Plot service did not exit within 5 s of its shutdown request");
      }
      return outcome;
    },
  };
}
