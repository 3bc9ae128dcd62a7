import { mkdtempSync, readdirSync, rmSync, statSync } from "node:fs";
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";

import type { CadClientInfo } from "../../plot/types";
import { startCadHost } from "./cadHost";
import { startPlotService, type PlotDescriptor, type PlotService } from "./plotService";
import { distDir, startStaticServer, type StaticServer } from "./staticServer";

// The services a worker's test files share, one set per worker: a static server of the build,
// a Plot service and, for the files on the real stack, the simulated CAD host with the built
// plug-in. They run in the test runner's own process, which outlives every file, so each is a
// child whose exit status is checked when it stops. A file leases its worker's set over a
// loopback HTTP call; between two files the set is put back to the state of a first start
// (the service's reset route, the host's documents closed and its faults cleared, HOME emptied
// but for the services' own folders), and a set a file failed in is given up for a fresh one.

/** What a file receives: enough to reach every shared process from its own. */
export interface WorldLease {
  origin: string;
  home: string;
  descriptor: PlotDescriptor;
  plotLog: string;
  plotLogFrom: number;
  cad: { pid: number; socket: string; log: string; logFrom: number } | null;
}

export interface LeaseRequest {
  slot: string;
  cad: boolean;
}

interface Slot {
  server?: StaticServer;
  plot?: PlotService;
  cad?: ReturnType<typeof startCadHost>;
  home?: string;
  plotLog?: string;
  cadLog?: string;
  busy: boolean;
}

// What a reset leaves in HOME: the services' per-user folders and the host's control socket.
const KEPT_IN_HOME = new Set(["Library", "cad-control.sock"]);
const SETTLE_MS = 15_000;

const sizeOf = (file: string | undefined) => {
  try {
    return file ? statSync(file).size : 0;
  } catch {
    return 0;
  }
};

const tail = (text: string) => text.slice(-4000);

export interface WorldBroker {
  origin: string;
  /** Stops every shared process; rejects naming those that did not exit 0. */
  close(): Promise<void>;
}

export async function startWorldBroker(): Promise<WorldBroker> {
  const logs = mkdtempSync(join(tmpdir(), "pelvar-shared-worlds-"));
  const slots = new Map<string, Slot>();
  const problems: string[] = [];
  let serial = 0;

  const stopCad = async (slot: Slot) => {
    const cad = slot.cad;
    slot.cad = undefined;
    if (!cad) return;
    const code = await cad.stop();
    if (code !== 0) problems.push(`a shared CAD host exited with ${code}; its log:\n${tail(cad.stderr())}`);
  };

  const stopPlot = async (slot: Slot) => {
    const plot = slot.plot;
    slot.plot = undefined;
    if (!plot) return;
    try {
      const code = await plot.stop();
      if (code !== 0) problems.push(`a shared Plot service exited with ${code}; its log:\n${tail(plot.stderr())}`);
    } catch (e) {
      problems.push(`${e instanceof Error ? e.message : String(e)}; its log:\n${tail(plot.stderr())}`);
    }
  };

  // Gives up a slot's processes; HOME stays for a look when a file failed in it.
  const retire = async (slot: Slot, keepHome: boolean) => {
    await stopCad(slot);
    await stopPlot(slot);
    if (slot.home && !keepHome) rmSync(slot.home, { recursive: true, force: true });
    slot.home = undefined;
  };

  const clients = async (plot: PlotService) => {
    const reply = await plot.request("GET", "/api/clients");
    return reply.ok ? ((await reply.json()) as CadClientInfo[]) : null;
  };

  // True once the service lists no client but the slot's host, with no drawing ready.
  const settled = async (slot: Slot) => {
    const until = Date.now() + SETTLE_MS;
    for (;;) {
      const list = await clients(slot.plot!);
      if (list && list.every((c) => slot.cad && c.processId === slot.cad.pid && !c.documentReady)) return true;
      if (Date.now() > until) return false;
      await new Promise((r) => setTimeout(r, 50));
    }
  };

  const resetCad = async (slot: Slot) => {
    const cad = slot.cad!;
    for (const d of await cad.control<Array<{ doc: string }>>("documents")) {
      const { status } = await cad.control<{ status: number }>("close", { doc: d.doc });
      if (status !== 0) return false;
    }
    await cad.control("clearFaults");
    await cad.control("clock", { mode: "real" });
    return true;
  };

  // Back to a first start, or false when the slot needs fresh processes.
  const reset = async (slot: Slot, wantCad: boolean) => {
    const plot = slot.plot!;
    if (!plot.running()) return false;
    if (slot.cad && !wantCad) await stopCad(slot);
    if (slot.cad && (slot.cad.ended() !== undefined || !(await resetCad(slot)))) return false;
    if ((await plot.request("POST", "/api/test/reset")).status !== 204) return false;
    for (const entry of readdirSync(slot.home!)) {
      if (!KEPT_IN_HOME.has(entry)) rmSync(join(slot.home!, entry), { recursive: true, force: true });
    }
    return settled(slot);
  };

  const start = async (slot: Slot, wantCad: boolean) => {
    serial += 1;
    slot.plotLog = join(logs, `plot-${serial}.log`);
    slot.plot = await startPlotService(slot.server!.origin, undefined, { stderrFile: slot.plotLog });
    slot.home = slot.plot.home;
    if (wantCad) {
      slot.cadLog = join(logs, `cad-${serial}.log`);
      slot.cad = startCadHost(slot.plot, [], { stderrFile: slot.cadLog });
    }
  };

  const lease = async ({ slot: id, cad: wantCad }: LeaseRequest): Promise<WorldLease | null> => {
    const slot = slots.get(id) ?? { busy: false };
    slots.set(id, slot);
    if (slot.busy) return null;
    slot.busy = true;
    try {
      slot.server ??= await startStaticServer(distDir);
      slot.server.appLogPosts.length = 0;
      if (slot.plot && !(await reset(slot, wantCad).catch(() => false))) await retire(slot, false);
      if (!slot.plot) await start(slot, wantCad);
      else if (wantCad && !slot.cad) {
        slot.cadLog = join(logs, `cad-${++serial}.log`);
        slot.cad = startCadHost(slot.plot, [], { stderrFile: slot.cadLog });
      }
      return {
        origin: slot.server.origin,
        home: slot.home!,
        descriptor: slot.plot!.descriptor,
        plotLog: slot.plotLog!,
        plotLogFrom: sizeOf(slot.plotLog),
        cad: slot.cad ? { pid: slot.cad.pid, socket: slot.cad.socket, log: slot.cadLog!, logFrom: sizeOf(slot.cadLog) } : null,
      };
    } catch (e) {
      slot.busy = false;
      await retire(slot, false);
      throw e;
    }
  };

  // The file is done: what ended under it is its failure, and a failed file's set is given up.
  const release = async (id: string, failed: boolean) => {
    const slot = slots.get(id);
    if (!slot?.busy) return [`no lease of worker ${id} to give back`];
    const ended: string[] = [];
    if (slot.plot && !slot.plot.running()) ended.push(`the shared Plot service has ended; its log:\n${tail(slot.plot.stderr())}`);
    const cadEnd = slot.cad?.ended();
    if (slot.cad && cadEnd !== undefined) ended.push(`the shared CAD host exited with ${cadEnd}; its log:\n${tail(slot.cad.stderr())}`);
    if (failed || ended.length > 0) await retire(slot, failed);
    slot.busy = false;
    return ended;
  };

  const server = createServer((req: IncomingMessage, res: ServerResponse) => {
    let body = "";
    req.on("data", (c: Buffer) => (body += c.toString("utf8")));
    req.on("end", () => {
      const answer = (status: number, value: unknown) =>
        res.writeHead(status, { "Content-Type": "application/json" }).end(JSON.stringify(value));
      const args = body ? (JSON.parse(body) as Record<string, unknown>) : {};
      const work =
        req.url === "/lease"
          ? lease(args as unknown as LeaseRequest).then((l) => (l ? answer(200, l) : answer(409, { error: "busy" })))
          : req.url === "/release"
            ? release(String(args.slot), Boolean(args.failed)).then((ended) => answer(200, { ended }))
            : req.url === "/applog"
              ? Promise.resolve(answer(200, slots.get(String(args.slot))?.server?.appLogPosts ?? []))
              : Promise.resolve(answer(404, { error: `no route ${req.url}` }));
      work.catch((e: unknown) => answer(500, { error: e instanceof Error ? `${e.message}\n${e.stack}` : String(e) }));
    });
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const address = server.address();
  const port = typeof address === "object" && address ? address.port : 0;

  return {
    origin: `http://127.0.0.1:${port}`,
    async close() {
      await new Promise<void>((ok) => server.close(() => ok()));
      for (const slot of slots.values()) {
        await retire(slot, false);
        await slot.server?.close();
      }
      if (problems.length === 0) rmSync(logs, { recursive: true, force: true });
      if (problems.length > 0) throw new Error(`shared test services did not stop cleanly:\n${problems.join("\n\n")}`);
    },
  };
}
