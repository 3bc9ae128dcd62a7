import { openSync, readSync, closeSync, fstatSync } from "node:fs";
import { inject } from "vitest";

import { authorizePlotCalls } from "../../../tests/e2e/support/plotAuth";
import { cadHostCalls, type CadHost } from "./cadHost";
import { plotCalls, type PlotService } from "./plotService";
import type { StaticServer } from "./staticServer";
import type { WorldLease } from "./worldBroker";

// A file's side of its worker's shared services (see worldBroker.ts): the same interfaces as
// the processes a file starts itself, reaching processes of the test runner. What only a
// file's own processes can do (stopping or restarting them) is refused with what to ask for.

export const SHARED_REFUSAL =
  "this file shares its worker's Plot service and CAD host: a file that stops or restarts them asks for its own with useWorld(file, { fresh: true })";

export interface SharedWorld {
  server: StaticServer;
  plot: PlotService;
  /** The worker's CAD host, when the file asked for one: no drawing open, no faults. */
  cad: CadHost | null;
  /** Gives the services back; rejects when one of them ended under the file. */
  release(failed: boolean): Promise<void>;
}

function brokerOrigin(): string | undefined {
  try {
    return inject("pelvarWorldBroker") || undefined;
  } catch {
    return undefined;
  }
}

async function call<T>(origin: string, route: string, body: unknown): Promise<{ status: number; value: T }> {
  const reply = await fetch(origin + route, { method: "POST", body: JSON.stringify(body) });
  const value = (await reply.json()) as T & { error?: string };
  if (reply.status >= 500) throw new Error(`the shared test services: ${value.error}`);
  return { status: reply.status, value };
}

// A log written by the runner's process, from where this file's lease began.
function logSince(file: string, from: number): () => string {
  return () => {
    try {
      const fd = openSync(file, "r");
      try {
        const size = fstatSync(fd).size;
        const buffer = Buffer.alloc(Math.max(0, size - from));
        readSync(fd, buffer, 0, buffer.length, from);
        return buffer.toString("utf8");
      } finally {
        closeSync(fd);
      }
    } catch {
      return "";
    }
  };
}

function alive(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

/** The worker's shared services, or null when the tier runs without them (or they are taken). */
export async function leaseSharedWorld(options: { cad: boolean }): Promise<SharedWorld | null> {
  const origin = brokerOrigin();
  const slot = process.env.VITEST_POOL_ID;
  if (!origin || !slot) return null;
  const { status, value: lease } = await call<WorldLease>(origin, "/lease", { slot, cad: options.cad });
  if (status !== 200) return null;
  authorizePlotCalls(lease.home);

  const plot: PlotService = {
    ...plotCalls(lease.home, lease.descriptor, logSince(lease.plotLog, lease.plotLogFrom)),
    running: () => alive(lease.descriptor.pid),
    stop: () => Promise.reject(new Error(SHARED_REFUSAL)),
  };
  const cad: CadHost | null = lease.cad
    ? {
        ...cadHostCalls(plot, lease.cad.socket, lease.cad.pid, logSince(lease.cad.log, lease.cad.logFrom), () =>
          alive(lease.cad!.pid) ? undefined : "a status its worker's runner reports",
        ),
        stop: () => Promise.reject(new Error(SHARED_REFUSAL)),
      }
    : null;
  const server: StaticServer = {
    origin: lease.origin,
    get appLogPosts(): string[] {
      throw new Error("the shared static server's posts are read with readAppLog()");
    },
    readAppLog: async () => (await call<string[]>(origin, "/applog", { slot })).value,
    close: async () => {},
  };
  return {
    server,
    plot,
    cad,
    async release(failed) {
      const { value } = await call<{ ended: string[] }>(origin, "/release", { slot, failed });
      if (value.ended.length > 0) throw new Error(value.ended.join("\n\n"));
    },
  };
}
