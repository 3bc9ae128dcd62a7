import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { bindPlotRuntime, resetPlotOrigin } from "../../plot/origin";
import type { PaperRecord } from "../../plot/types";
import { installFakeFetch, type FakeFetch, type RecordedRequest } from "../../test/fakeFetch";
import { buildRecognizedSheets } from "../recognition/recognizedSheet";
import { lastPathComponent } from "./paths";
import { PublishEngine } from "./publishEngine";
import type { NamingFrame, PublishEngineParams, PublishOverrides, PublishRow } from "./types";

// The names the pages show before a publish come from the engine's own naming: for every
// kind of rule they equal the files (or pages) the run then writes.
const CID = "c1";
const proxy = (op: string) => `/api/proxy/${CID}/${op}`;
const A3: PaperRecord = { canonicalName: "ISO_A3", localeName: "ISO A3", width: 420, height: 297 };

let net: FakeFetch;
let params: PublishEngineParams;
const body = (req: RecordedRequest) => JSON.parse(req.body ?? "null");

/** A small naming engine: frame tokens, one attribute token, and " (n)" for repeated names. */
function evaluate(formula: string, f: NamingFrame): string {
  return formula
    .replace(/\[frame\.dwgname\]/g, f.dwgName)
    .replace(/\[frame\.index\]/g, String(f.index).padStart(2, "0"))
    .replace(/\[frame\.style\]/g, f.style)
    .replace(/\[Block::TB::NO\]/g, f.blockAttributes.flatMap((b) => b.attrs).find((a) => a.tag === "NO")?.value ?? "");
}
function unique(names: string[]): string[] {
  const seen = new Map<string, number>();
  return names.map((n) => {
    const k = (seen.get(n.toLowerCase()) ?? 0) + 1;
    seen.set(n.toLowerCase(), k);
    return k === 1 ? n : `${n} (${k})`;
  });
}

function rows(count: number): PublishRow[] {
  const frames = Array.from({ length: count }, (_, i) => ({ minX: i * 500, minY: 0, maxX: i * 500 + 420, maxY: 297, width: 420, height: 297 }));
  return buildRecognizedSheets(frames, frames.map(() => ({ matched: true, localeName: "ISO A3", canonicalName: "ISO_A3", scale: 1 })), "three-frames", "model");
}

beforeEach(() => {
  net = installFakeFetch();
  bindPlotRuntime({ origin: "http://127.0.0.1:49152" });
  params = { clientId: CID, printer: "DWG To PDF.pc3", style: "/s/monochrome.ctb", saveDir: "/out/", locale: "en-US", baseDwgName: "three-frames" };
  net.route("POST", "/api/logs", new Response(null, { status: 204 }));
  net.route("POST", "/api/papermatch/cache", new Response(null, { status: 204 }));
  net.route("POST", "/api/naming/ensure-dirs", { json: { created: 1 } });
  net.route("POST", "/api/fs/delete-dir", new Response(null, { status: 204 }));
  net.route("POST", proxy("nativeplot"), (req) => new Response(JSON.parse(req.body!).outputPath));
  net.route("POST", proxy("queryblocks"), (req) => Response.json([{ blockName: "TB", attributes: [{ tag: "NO", value: `A-${body(req).xmin / 500 + 1}` }] }]));
  net.route("POST", "/api/naming/single", (req) => {
    const { rootPath, fileExpression, frames } = body(req) as { rootPath: string; fileExpression: string; frames: NamingFrame[] };
    const names = unique(frames.map((f) => evaluate(fileExpression, f)));
    return Response.json(frames.map((f, i) => ({ index: f.index, fullPath: `${rootPath}/${names[i]}.pdf`, fileName: names[i] })));
  });
  net.route("POST", "/api/naming/merge", (req) => {
    const { rootPath, fileExpression, pageExpression, frames } = body(req) as { rootPath: string; fileExpression: string; pageExpression: string; frames: NamingFrame[] };
    const file = evaluate(fileExpression, frames[0]!);
    const pages = frames.map((f) => ({ frameIndex: f.index, pageName: evaluate(pageExpression, f) }));
    return Response.json({ results: [{ fullPath: `${rootPath}/${file}.pdf`, directoryPath: rootPath, fileName: `${file}.pdf`, pages }], totalMergeTasks: 1 });
  });
  net.route("POST", "/api/pdfmerge/specific", (req) =>
    Response.json({ results: (body(req).mergeTasks as Array<{ outputPath: string; sources: unknown[] }>).map((t) => ({ success: true, outputPath: t.outputPath, totalPages: t.sources.length, error: "" })) }),
  );
});
afterEach(() => resetPlotOrigin());

const single = (file: string): PublishOverrides => ({ singleTemplate: { singlePathFormula: "", singleFileFormula: file } });

describe("names planned before a run", () => {
  it.each([
    ["a rule that yields one name for every frame", single("SAME"), ["SAME.pdf", "SAME (2).pdf", "SAME (3).pdf"]],
    ["a rule with title-block attributes", single("[Block::TB::NO]-[frame.dwgname]"), ["A-1-three-frames.pdf", "A-2-three-frames.pdf", "A-3-three-frames.pdf"]],
    ["the overridden style", { ...single("[frame.style]-[frame.index]"), effectiveStyle: "grey.ctb" }, ["grey.ctb-01.pdf", "grey.ctb-02.pdf", "grey.ctb-03.pdf"]],
  ])("single pages, %s: the planned names are the written files", async (_label, overrides, expected) => {
    const e = new PublishEngine(() => params);
    const list = rows(3);
    const planned = await e.planNames({ rows: list, paperList: [A3], sourceDwgPath: "/d/three-frames.dwg", overrides, cancelled: () => false });
    expect(Object.values(planned ?? {})).toEqual(expected);
    await e.startPublish({ rows: list, paperList: [A3], sourceDwgPath: "/d/three-frames.dwg", overrides });
    const written = net.requestsTo("POST", proxy("nativeplot")).map((r) => lastPathComponent(body(r).outputPath));
    expect(written).toEqual(expected);
  });

  it("merged output: the planned names are the page labels the merged file gets", async () => {
    const e = new PublishEngine(() => params);
    const list = rows(2);
    const overrides: PublishOverrides = { mergeTemplate: { mergePathFormula: "", mergeFileFormula: "[frame.dwgname]", mergeLabelFormula: "[Block::TB::NO]" } };
    const planned = await e.planNames({ rows: list, paperList: [A3], sourceDwgPath: "", overrides, cancelled: () => false });
    const result = await e.startPublish({ rows: list, paperList: [A3], sourceDwgPath: "", overrides });
    expect(planned).toEqual({ 1: "A-1", 2: "A-2" });
    expect(result.artifacts[0]!.pages.map((p) => p.name)).toEqual(["A-1", "A-2"]);
  });

  it("follows the engine's defaults when the run has no template of its own, and plans nothing without a file formula", async () => {
    params = { ...params, mergeTemplate: { mergeFileFormula: "" }, singleTemplate: { singleFileFormula: "[frame.dwgname]-[frame.index]" } };
    const e = new PublishEngine(() => params);
    const input = { rows: rows(2), paperList: [A3], sourceDwgPath: "", cancelled: () => false };
    expect(await e.planNames(input)).toEqual({ 1: "three-frames-01.pdf", 2: "three-frames-02.pdf" });
    params = { ...params, singleTemplate: { singleFileFormula: "" } };
    const before = net.requests.length;
    expect(await e.planNames(input)).toBeNull();
    expect(net.requests).toHaveLength(before);
  });

  it("reads attributes through the given source and asks the naming engine nothing once cancelled", async () => {
    const e = new PublishEngine(() => params);
    const asked: string[] = [];
    let stop = false;
    const planned = e.planNames({
      rows: rows(3),
      paperList: [A3],
      sourceDwgPath: "",
      overrides: single("[Block::TB::NO]"),
      blocks: async (row) => {
        asked.push(row.seq);
        stop = true;
        return [];
      },
      cancelled: () => stop,
    });
    expect(await planned).toBeNull();
    expect(asked).toEqual(["01"]);
    expect(net.requestsTo("POST", proxy("queryblocks"))).toHaveLength(0);
    expect(net.requestsTo("POST", "/api/naming/single")).toHaveLength(0);
  });
});
