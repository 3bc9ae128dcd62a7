// The print engine against a fake Plot service: its replies, the window's publish defaults,
// and the progress and row statuses a run reports, fresh for each test.
import { afterEach, beforeEach, expect } from "vitest";

import { bindPlotRuntime, resetPlotOrigin } from "../plot/origin";
import type { PaperRecord } from "../plot/types";
import { installFakeFetch, type FakeFetch, type RecordedRequest } from "./fakeFetch";
import { buildRecognizedSheets } from "../workspace/recognition/recognizedSheet";
import { PublishEngine } from "../workspace/engine/publishEngine";
import type { PublishEngineParams, PublishRow, PublishStart, WorkflowProgress } from "../workspace/engine/types";

export const CID = "c1";
export const proxy = (op: string) => `/api/proxy/${CID}/${op}`;
export const A3: PaperRecord = { canonicalName: "ISO_A3_(420.00_x_297.00_MM)", localeName: "ISO A3", width: 420, height: 297 };
export const A4: PaperRecord = { canonicalName: "ISO_A4_(297.00_x_210.00_MM)", localeName: "ISO A4", width: 297, height: 210 };
export const papers = [A3, A4];

export let net: FakeFetch;
export let params: PublishEngineParams;
export let progress: WorkflowProgress[];
export let statuses: Array<[string, string]>;
export const body = (req: RecordedRequest) => JSON.parse(req.body ?? "null");
export const plots = () => net.requestsTo("POST", proxy("nativeplot")).map(body);

export function rows(count: number, paper = "ISO A3"): PublishRow[] {
  const frames = Array.from({ length: count }, (_, i) => ({ minX: i * 500, minY: 0, maxX: i * 500 + 420, maxY: 297, width: 420, height: 297 }));
  const matches = frames.map(() => ({ matched: paper !== "", localeName: paper, canonicalName: paper === "ISO A3" ? A3.canonicalName : "", scale: 1 }));
  return buildRecognizedSheets(frames, matches, "Plan", "model");
}

export function engine() {
  return new PublishEngine(
    () => params,
    () => ({ onProgress: (p) => progress.push(p) }),
  );
}

export function start(list: PublishRow[], extra: Partial<PublishStart> = {}): PublishStart {
  return { rows: list, paperList: papers, sourceDwgPath: "/d/Plan.dwg", onSheetStatus: (id, s) => statuses.push([id, s]), ...extra };
}

/** A plot reply that waits until released, to act while a frame is plotting. */
export function gate() {
  let release!: () => void;
  const opened = new Promise<void>((resolve) => (release = resolve));
  return { opened, release };
}

/** Installs the bed around each test of the file that calls it. */
export function installPrintEngineBed(): void {
  beforeEach(() => {
    net = installFakeFetch();
    bindPlotRuntime({ origin: "http://127.0.0.1:49152" });
    progress = [];
    statuses = [];
    params = {
      clientId: CID,
      printer: "DWG To PDF.pc3",
      style: "/styles/monochrome.ctb",
      saveDir: "/out/",
      locale: "en-US",
      singleTemplate: { singlePathFormula: "[frame.dwgname]", singleFileFormula: "[frame.dwgname]-[frame.index]" },
      baseDwgName: "Plan",
    };
    net.route("POST", "/api/logs", new Response(null, { status: 204 }));
    net.route("POST", "/api/papermatch/cache", new Response(null, { status: 204 }));
    net.route("POST", "/api/naming/ensure-dirs", { json: { created: 1 } });
    net.route("POST", "/api/naming/single", (req) =>
      Response.json(
        (body(req).frames as Array<{ index: number; dwgName: string }>).map((f) => ({
          index: f.index,
          fullPath: `/out/${f.dwgName}/${f.dwgName}-${String(f.index).padStart(2, "0")}.pdf`,
          fileName: `${f.dwgName}-${String(f.index).padStart(2, "0")}`,
        })),
      ),
    );
    net.route("POST", proxy("nativeplot"), (req) => new Response(JSON.parse(req.body!).outputPath));
    net.route("POST", "/api/fs/delete-dir", new Response(null, { status: 204 }));
  });
  afterEach(() => resetPlotOrigin());
}

/** The window's publish defaults of the next runs. */
export function setParams(next: PublishEngineParams): void {
  params = next;
}

/** Forgets the progress records so far. */
export function clearProgress(): void {
  progress = [];
}

/** Waits until `condition` holds, failing the test when it never does. */
export async function waitFor(condition: () => boolean): Promise<void> {
  for (let i = 0; i < 400 && !condition(); i += 1) await new Promise((resolve) => setTimeout(resolve, 5));
  expect(condition()).toBe(true);
}
