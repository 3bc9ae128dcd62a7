import { copyFileSync, mkdirSync } from "node:fs";
import { connect } from "node:net";
import { basename, isAbsolute, join, resolve } from "node:path";

import { start, type Started } from "./processes";

export const cadFixtures = resolve(__dirname, "..", "..", "..", "stand-ins", "cad", "fixtures");

export interface CadHostProcess {
  process: Started;
  control<T = unknown>(op: string, args?: Record<string, unknown>): Promise<T>;
}

interface HostDocument {
  doc: string;
  lockCount: number;
}

// What the host saw the plug-in do wrong: SDK calls off the main thread, and document locks
// still held once the host is idle (every task has ended) or after a module unload. Empty
// when all is well.
export async function hostMisuse(host: CadHostProcess): Promise<string[]> {
  // The page may still be working in the CAD program (a drawing made current again is
  // recognised anew), which on a loaded machine keeps its loop busy for longer than the
  // host's default ten seconds.
  await host.control("wait", { until: "idle", timeoutMs: 90_000 });
  const diagnostics = await host.control<Record<string, unknown[]>>("diagnostics");
  const documents = await host.control<HostDocument[]>("documents");
  const problems: string[] = [];
  for (const list of ["threadViolations", "lockedAtUnload"]) {
    for (const entry of diagnostics[list] ?? []) problems.push(`${list}: ${JSON.stringify(entry)}`);
  }
  for (const d of documents) {
    if (d.lockCount > 0) problems.push(`document ${d.doc} is still locked ${d.lockCount} time(s) with no task running`);
  }
  return problems;
}

// Starts the simulated CAD host with the built plug-in and copies of fixture drawings (opening
// a writable drawing writes lock files beside it, so fixtures are never opened in place); a
// drawing is named inside the CAD host's fixtures or by an absolute path.
export function startCadHost(
  binary: string,
  bundle: string,
  workDir: string,
  env: NodeJS.ProcessEnv,
  drawings: string[],
): CadHostProcess {
  return launchCadHost(binary, ["--no-autoload", "--load", bundle], workDir, env, drawings);
}

// Starts the host as a user's CAD program starts: it auto-loads whatever plug-in is installed
// in the add-in folder below the environment's HOME.
export function startInstalledCadHost(binary: string, workDir: string, env: NodeJS.ProcessEnv, drawings: string[]): CadHostProcess {
  return launchCadHost(binary, ["--autoload"], workDir, env, drawings);
}

function launchCadHost(binary: string, moduleArgs: string[], workDir: string, env: NodeJS.ProcessEnv, drawings: string[]): CadHostProcess {
  const drawingsDir = join(workDir, "drawings");
  mkdirSync(drawingsDir, { recursive: true });
  const socket = join(workDir, "cad-control.sock");
  const args = [...moduleArgs, "--quiet", "--control", socket];
  for (const drawing of drawings) {
    const copy = join(drawingsDir, basename(drawing));
    copyFileSync(isAbsolute(drawing) ? drawing : join(cadFixtures, drawing), copy);
    args.push("--open", copy);
  }
  const process = start(binary, args, env);
  let nextId = 1;
  return {
    process,
    control<T>(op: string, requestArgs: Record<string, unknown> = {}) {
      return new Promise<T>((resolvePromise, reject) => {
        const conn = connect(socket);
        let buffer = "";
        conn.on("error", reject);
        conn.on("data", (chunk: Buffer) => {
          buffer += chunk.toString("utf8");
          const end = buffer.indexOf("\n");
          if (end < 0) return;
          conn.end();
          const reply = JSON.parse(buffer.slice(0, end)) as { ok: boolean; result?: T; error?: { message: string } };
          if (reply.ok) resolvePromise(reply.result as T);
          else reject(new Error(reply.error?.message ?? `control request ${op} failed`));
        });
        conn.write(JSON.stringify({ id: nextId++, op, args: requestArgs }) + "\n");
      });
    },
  };
}
