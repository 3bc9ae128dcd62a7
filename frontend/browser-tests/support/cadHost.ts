import { copyFileSync, mkdirSync } from "node:fs";
import { connect } from "node:net";
import { isAbsolute, join, resolve } from "node:path";

import type { CadClientInfo } from "../../plot/types";
import type { PlotService } from "./plotService";
import { spawnTracked } from "./processes";

/** Why tests with CAD clients cannot run here, or null when they can. */
export const cadSkipReason: string | null =
  process.env.PELVAR_TEST_CADHOST_BIN && process.env.PELVAR_TEST_PLUGIN_BUNDLE
    ? null
    : "PELVAR_TEST_CADHOST_BIN and PELVAR_TEST_PLUGIN_BUNDLE are not set (run the browser tier through CTest)";

export const cadFixtures = resolve(__dirname, "..", "..", "..", "stand-ins", "cad", "fixtures");

export interface CadHost {
  stderr(): string;
  /** One request on the host's control socket. */
  control<T = unknown>(op: string, args?: Record<string, unknown>): Promise<T>;
  /** Waits until the Plot service lists a client of this host connected with a ready drawing. */
  waitForReadyClient(timeoutMs?: number): Promise<CadClientInfo>;
  /** SIGTERM; resolves with the exit status. */
  stop(): Promise<number | null>;
}

// A fixture named by a test is opened from a copy in HOME: a writable drawing gets lock files
// beside it, and files running side by side must neither meet each other's locks nor leave
// any among the fixtures.
export function fixtureCopy(home: string, name: string): string {
  const dir = join(home, "Fixtures");
  mkdirSync(dir, { recursive: true });
  const copy = join(dir, name);
  copyFileSync(join(cadFixtures, name), copy);
  return copy;
}

/**
 * Starts the simulated CAD host in the Plot service's HOME with the built plug-in bundle,
 * so the plug-in finds that service through its runtime file. A drawing is a fixture name, or
 * an absolute path for a copy the host may write its lock files beside.
 */
export function startCadHost(
  plot: PlotService,
  drawings: string[] = ["titleblock.dwg"],
  options: { stderrFile?: string } = {},
): CadHost & { pid: number; socket: string; ended(): string | undefined } {
  if (cadSkipReason) throw new Error(cadSkipReason);
  const socket = join(plot.home, "cad-control.sock");
  const args = ["--no-autoload", "--quiet", "--control", socket, "--load", process.env.PELVAR_TEST_PLUGIN_BUNDLE!];
  for (const d of drawings) args.push("--open", isAbsolute(d) ? d : fixtureCopy(plot.home, d));
  const proc = spawnTracked(process.env.PELVAR_TEST_CADHOST_BIN!, args, {
    env: { HOME: plot.home, PATH: process.env.PATH ?? "/usr/bin:/bin" },
    stderrFile: options.stderrFile,
  });
  const { child } = proc;
  const ended = () => (proc.exitCode() === undefined ? undefined : String(proc.exitCode()));
  return {
    ...cadHostCalls(plot, socket, child.pid!, proc.stderr, ended),
    pid: child.pid!,
    socket,
    ended,
    async stop() {
      if (proc.exitCode() !== undefined) return proc.exitCode() ?? null;
      child.kill("SIGTERM");
      return proc.exited;
    },
  };
}

/** The calls of a running host, from any process that knows its control socket and process id. */
export function cadHostCalls(
  plot: Pick<PlotService, "request">,
  socket: string,
  pid: number,
  stderr: () => string,
  /** How it ended, once it has; undefined while it runs. */
  ended: () => string | undefined,
): Omit<CadHost, "stop"> {
  let nextId = 1;
  return {
    stderr,
    control<T>(op: string, requestArgs: Record<string, unknown> = {}) {
      return new Promise<T>((resolvePromise, reject) => {
        const id = nextId++;
        const conn = connect(socket);
        let buffer = "";
        conn.on("error", reject);
        conn.on("data", (chunk) => {
          buffer += chunk.toString("utf8");
          const line = buffer.split("\n").find((l) => l.trim() !== "");
          if (!line || !buffer.includes("\n")) return;
          conn.end();
          const reply = JSON.parse(line) as { ok: boolean; result?: T; error?: { message: string } };
          if (reply.ok) resolvePromise(reply.result as T);
          else reject(new Error(reply.error?.message ?? "control request failed"));
        });
        conn.write(JSON.stringify({ id, op, args: requestArgs }) + "\n");
      });
    },
    async waitForReadyClient(timeoutMs = 20_000) {
      const until = Date.now() + timeoutMs;
      for (;;) {
        const end = ended();
        if (end !== undefined) throw new Error(`the CAD host exited with ${end}: ${stderr()}`);
        const reply = await plot.request("GET", "/api/clients");
        const clients = reply.ok ? ((await reply.json()) as CadClientInfo[]) : [];
        const usable = clients.filter((c) => c.connected && c.documentReady);
        const ready = usable.find((c) => c.processId === pid) ?? (usable.length === 1 ? usable[0] : undefined);
        if (ready) return ready;
        if (Date.now() > until) throw new Error(`no ready CAD client within ${timeoutMs} ms: ${stderr()}`);
        await new Promise((r) => setTimeout(r, 100));
      }
    },
  };
}
