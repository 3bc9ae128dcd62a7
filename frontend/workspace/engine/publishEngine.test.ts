import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { bindPlotRuntime, resetPlotOrigin } from "../../plot/origin";
import type { PaperRecord } from "../../plot/types";
import { installFakeFetch, type FakeFetch, type RecordedRequest } from "../../test/fakeFetch";
import { buildRecognizedSheets } from "../recognition/recognizedSheet";
import { PublishEngine } from "./publishEngine";
import type { PublishEngineParams, PublishRow, PublishStart, WorkflowProgress } from "./types";

const CID = "c1";
const proxy = (op: string) => `/api/proxy/${CID}/${op}`;
const A3: PaperRecord = { canonicalName: "ISO_A3_(420.00_x_297.00_MM)", localeName: "ISO A3", width: 420, height: 297 };
const A4: PaperRecord = { canonicalName: "ISO_A4_(297.00_x_210.00_MM)", localeName: "ISO A4", width: 297, height: 210 };
const papers = [A3, A4];

let net: FakeFetch;
let params: PublishEngineParams;
let progress: WorkflowProgress[];
let statuses: Array<[string, string]>;
const body = (req: RecordedRequest) => JSON.parse(req.body ?? "null");
const plots = () => net.requestsTo("POST", proxy("nativeplot")).map(body);

function rows(count: number, paper = "ISO A3"): PublishRow[] {
  const frames = Array.from({ length: count }, (_, i) => ({ minX: i * 500, minY: 0, maxX: i * 500 + 420, maxY: 297, width: 420, height: 297 }));
  const matches = frames.map(() => ({ matched: paper !== "", localeName: paper, canonicalName: paper === "ISO A3" ? A3.canonicalName : "", scale: 1 }));
  return buildRecognizedSheets(frames, matches, "Plan", "model");
}

function engine() {
  return new PublishEngine(
    () => params,
    () => ({ onProgress: (p) => progress.push(p) }),
  );
}

function start(list: PublishRow[], extra: Partial<PublishStart> = {}): PublishStart {
  return { rows: list, paperList: papers, sourceDwgPath: "/d/Plan.dwg", onSheetStatus: (id, s) => statuses.push([id, s]), ...extra };
}

/** A plot reply that waits until released, to act while a frame is plotting. */
function gate() {
  let release!: () => void;
  const opened = new Promise<void>((resolve) => (release = resolve));
  return { opened, release };
}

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

describe("single mode", () => {
  it("names the frames, plots one PDF per frame and reports each row", async () => {
    const list = rows(3);
    const result = await engine().startPublish(start(list));

    const naming = body(net.requestsTo("POST", "/api/naming/single")[0]!);
    expect(naming).toMatchObject({ rootPath: "/out", pathExpression: "[frame.dwgname]", preserveUnresolvedBlockReferences: false });
    expect(naming).not.toHaveProperty("frameIndexTotal");
    expect(naming.frames[1]).toEqual({
      index: 2,
      dwgName: "Plan",
      dwgFullPath: "/d/Plan.dwg",
      paper: A3.canonicalName,
      scale: "1.00",
      style: "monochrome.ctb",
      layoutName: "Model",
      xmin: 500,
      ymin: 0,
      xmax: 920,
      ymax: 297,
      blockAttributes: [],
      variables: {
        "frame.index": "2",
        "frame.dwgname": "Plan",
        "frame.layoutname": "Model",
        "frame.paper": A3.canonicalName,
        "frame.scale": "1.00",
        "frame.style": "monochrome.ctb",
      },
    });
    expect(body(net.requestsTo("POST", "/api/naming/ensure-dirs")[0]!)).toEqual([
      "/out/Plan/Plan-01.pdf",
      "/out/Plan/Plan-02.pdf",
      "/out/Plan/Plan-03.pdf",
    ]);
    expect(plots()[0]).toEqual({
      printer: "DWG To PDF.pc3",
      paper: A3.canonicalName,
      outputPath: "/out/Plan/Plan-01.pdf",
      style: "monochrome.ctb",
      layout: "Model",
      xmin: 0,
      ymin: 0,
      xmax: 420,
      ymax: 297,
      rotation: "landscape",
    });
    expect(result).toMatchObject({ successCount: 3, failCount: 0, totalCount: 3, cancelled: false, outputRoot: "/out", openTarget: "/out/Plan" });
    expect(result.sheetNames).toEqual(["Plan-01", "Plan-02", "Plan-03"]);
    expect(result.artifacts.map((a) => [a.id, a.fileName, a.status, a.pages[0]!.name])).toEqual([
      ["file-1", "Plan-01.pdf", "generated", "Plan-01"],
      ["file-2", "Plan-02.pdf", "generated", "Plan-02"],
      ["file-3", "Plan-03.pdf", "generated", "Plan-03"],
    ]);
    expect(statuses.filter(([id]) => id === list[0]!.id).map(([, s]) => s)).toEqual(["printing", "printed"]);
    expect(body(net.requestsTo("POST", "/api/papermatch/cache")[0]!)).toEqual({
      frameWidth: 420,
      frameHeight: 297,
      printerName: "DWG To PDF.pc3",
      localeName: "ISO A3",
      canonName: A3.canonicalName,
      scale: 1,
      orientation: "L",
    });
    const last = progress.at(-1)!;
    expect(last).toMatchObject({ percent: 100, dwgPercent: 100, frameIndex: 3, frameTotal: 3, status: "Completed: 3 succeeded, 0 failed.", activeItem: null });
    expect(last.logs[0]).toMatch(/^\[[^\]]+\] Started single-page publishing for 3 sheets\. Style: monochrome\.ctb; paper: automatic matching\.$/);
    expect(last.logs.some((l) => l.endsWith("1: Plan-01 → /out/Plan/Plan-01.pdf (ISO_A3_(420.00_x_297.00_MM), monochrome.ctb)"))).toBe(true);
  });

  it("keeps progress at 20 or more once frames start and never lets it go down", async () => {
    await engine().startPublish(start(rows(4)));
    const percents = progress.map((p) => p.percent);
    const firstFrame = percents.indexOf(20);
    expect(firstFrame).toBeGreaterThan(0);
    const after = percents.slice(firstFrame);
    expect(after.every((p, i) => p >= 20 && (i === 0 || p >= after[i - 1]!))).toBe(true);
    expect([...new Set(after)]).toEqual([20, 36, 53, 69, 85, 100]);
  });

  it("falls back to the row names under the output root when naming fails", async () => {
    net.route("POST", "/api/naming/single", { text: "boom", status: 500 });
    const result = await engine().startPublish(start(rows(2)));
    expect(plots().map((p) => p.outputPath)).toEqual(["/out/Plan-01.pdf", "/out/Plan-02.pdf"]);
    expect(result.openTarget).toBe("/out");
    expect(progress.at(-1)!.logs.some((l) => l.endsWith("The naming engine request failed."))).toBe(true);
  });

  it("skips naming without a file formula", async () => {
    params = { ...params, singleTemplate: { singlePathFormula: "x" } };
    await engine().startPublish(start(rows(1)));
    expect(net.requestsTo("POST", "/api/naming/single")).toHaveLength(0);
    expect(plots()[0]!.outputPath).toBe("/out/Plan-01.pdf");
  });

  it("takes the written path of a uri-encoded header, and keeps the planned path otherwise", async () => {
    let n = 0;
    net.route("POST", proxy("nativeplot"), () => {
      n += 1;
      const headers: Record<string, string> = { "X-Vaskor-Output-Path": encodeURIComponent(`/out/Plan/Écrit ${n}.pdf`) };
      if (n === 1) headers["X-Vaskor-Output-Path-Encoding"] = "uri";
      return new Response("/written", { headers });
    });
    const result = await engine().startPublish(start(rows(2)));
    expect(result.artifacts[0]).toMatchObject({ fullPath: "/out/Plan/Écrit 1.pdf", fileName: "Écrit 1.pdf", pages: [{ name: "Écrit 1" }] });
    expect(result.artifacts[1]).toMatchObject({ fullPath: "/out/Plan/Plan-02.pdf" });
  });

  it("counts Error replies and failed requests as failures and goes on", async () => {
    let n = 0;
    net.route("POST", proxy("nativeplot"), () => {
      n += 1;
      if (n === 1) return new Response("Error: plot failed (status 3)");
      if (n === 2) return new Response("CAD client c1 did not answer nativePlot within 600 s", { status: 504 });
      return new Response("/ok.pdf");
    });
    const result = await engine().startPublish(start(rows(3)));
    expect(result).toMatchObject({ successCount: 1, failCount: 2 });
    expect(result.artifacts.map((a) => a.status)).toEqual(["failed", "failed", "generated"]);
    const logs = progress.at(-1)!.logs;
    expect(logs.some((l) => l.endsWith("Failed: Error: plot failed (status 3)"))).toBe(true);
    expect(logs.some((l) => l.endsWith("Failed: HTTP 504: CAD client c1 did not answer nativePlot within 600 s"))).toBe(true);
    expect(net.requestsTo("POST", "/api/papermatch/cache")).toHaveLength(1);
  });
});

describe("a Plot service that stops answering", () => {
  it("names the cause of each unanswered frame in the user's language and goes on", async () => {
    let n = 0;
    net.route("POST", proxy("nativeplot"), (req) => {
      n += 1;
      if (n >= 2) throw new TypeError("Load failed");
      return new Response(JSON.parse(req.body!).outputPath);
    });
    const result = await engine().startPublish(start(rows(3)));
    expect(result).toMatchObject({ successCount: 1, failCount: 2 });
    const failures = progress.at(-1)!.logs.filter((l) => l.includes("Failed:"));
    expect(failures).toHaveLength(2);
    for (const line of failures) {
      expect(line).toMatch(/Failed: The Plot service stopped answering, so this sheet was not published \(Load failed\)$/);
    }
    n = 0;
    params = { ...params, locale: "zh-TW" };
    progress = [];
    await engine().startPublish(start(rows(2)));
    expect(progress.at(-1)!.logs.filter((l) => l.includes("失敗："))).toEqual([
      expect.stringMatching(/失敗：Plot 服務已停止回應，此圖紙未能發佈（Load failed）$/),
    ]);
  });
});

describe("run start", () => {
  it("refuses frames without paper outside a batch and plots nothing", async () => {
    const list = [...rows(1), ...rows(2, "")];
    const error = await engine().startPublish(start(list)).catch((e: unknown) => e);
    expect(error).toMatchObject({ name: "UnmatchedPaperError", count: 2, message: "2 selected frame(s) have no valid paper." });
    expect(plots()).toHaveLength(0);
  });

  it("in a batch fails each frame without paper and plots the others", async () => {
    const list = [...rows(2, "")];
    list[1] = { ...rows(2)[1]! };
    const result = await engine().startPublish(start(list, { batchRun: true }));
    expect(result).toMatchObject({ successCount: 1, failCount: 1 });
    expect(progress.at(-1)!.logs.some((l) => l.endsWith("1: No valid paper is available."))).toBe(true);
    expect(statuses.filter(([id]) => id === list[0]!.id).map(([, s]) => s)).toEqual(["printing", "failed"]);
    expect(progress.at(-1)!.isBatch).toBe(true);
  });

  it("uses the override paper for every frame and writes no paper cache", async () => {
    await engine().startPublish(start(rows(2, ""), { overrides: { effectivePaper: "iso a4", effectiveStyle: "color.ctb" } }));
    expect(plots().map((p) => [p.paper, p.style])).toEqual([
      [A4.canonicalName, "color.ctb"],
      [A4.canonicalName, "color.ctb"],
    ]);
    expect(body(net.requestsTo("POST", "/api/naming/single")[0]!).frames[0].paper).toBe("iso a4");
    expect(net.requestsTo("POST", "/api/papermatch/cache")).toHaveLength(0);
  });

  it("refuses a second run while one is in flight and leaves the first untouched", async () => {
    const hold = gate();
    net.route("POST", proxy("nativeplot"), async (req) => (await hold.opened, new Response(JSON.parse(req.body!).outputPath)));
    const e = engine();
    const first = e.startPublish(start(rows(2)));
    await waitFor(() => plots().length === 1);
    await expect(e.startPublish(start(rows(1)))).rejects.toThrow("A print task is already running.");
    hold.release();
    expect(await first).toMatchObject({ successCount: 2, cancelled: false });
    expect(e.isBusy).toBe(false);
  });

  it("without a client fails every row at once and asks nothing", async () => {
    params = { ...params, clientId: "" };
    const result = await engine().startPublish(start(rows(3), { overrides: { outputDirectory: "/elsewhere" } }));
    expect(result).toEqual({
      successCount: 0,
      failCount: 3,
      totalCount: 3,
      sheetNames: [],
      cancelled: false,
      artifacts: [],
      outputRoot: "/elsewhere",
      openTarget: "/elsewhere",
    });
    expect(net.requests).toHaveLength(0);
  });

  it("hands the plan to the caller before plotting, and goes on when that callback fails", async () => {
    const seen: string[] = [];
    const result = await engine().startPublish(
      start(rows(1), {
        overrides: {
          onPlanReady: async (plan) => {
            seen.push(`${plan.openTarget} ${plan.artifacts[0]!.status} ${plots().length}`);
            throw new Error("history write failed");
          },
        },
      }),
    );
    expect(seen).toEqual(["/out/Plan planned 0"]);
    expect(result.successCount).toBe(1);
  });
});

describe("cancellation", () => {
  it("stops after the frame in flight and reports the rest as cancelled", async () => {
    const hold = gate();
    let n = 0;
    net.route("POST", proxy("nativeplot"), async (req) => {
      n += 1;
      if (n === 2) await hold.opened;
      return new Response(JSON.parse(req.body!).outputPath);
    });
    const e = engine();
    const list = rows(4);
    const run = e.startPublish(start(list));
    await waitFor(() => plots().length === 2);
    e.abortPublish();
    hold.release();
    const result = await run;
    expect(result).toMatchObject({ cancelled: true, successCount: 1, failCount: 0 });
    expect(plots()).toHaveLength(2);
    expect(result.artifacts.map((a) => a.status)).toEqual(["generated", "cancelled", "cancelled", "cancelled"]);
    expect(result.artifacts[3]!.pages[0]!.status).toBe("cancelled");
    expect(statuses.filter(([id]) => id === list[1]!.id).map(([, s]) => s)).toEqual(["printing", "cancelled"]);
    expect(statuses.some(([id]) => id === list[2]!.id)).toBe(false);
  });
});

describe("merge mode", () => {
  const mergeTemplate = { mergePathFormula: "", mergeFileFormula: "[frame.dwgname]", mergeLabelFormula: "[frame.dwgname]-[frame.index]" };

  beforeEach(() => {
    params = { ...params, mergeTemplate };
    net.route("POST", "/api/naming/merge", (req) => {
      const frames = body(req).frames as Array<{ index: number }>;
      return Response.json({
        results: [
          { fullPath: "/out/Plan.pdf", directoryPath: "/out", fileName: "Plan.pdf", pages: frames.map((f) => ({ frameIndex: f.index, pageName: `Plan-${f.index}` })) },
        ],
        totalMergeTasks: 1,
      });
    });
    net.route("POST", "/api/pdfmerge/specific", (req) =>
      Response.json({
        results: (body(req).mergeTasks as Array<{ outputPath: string; sources: unknown[] }>).map((t) => ({
          success: true,
          outputPath: t.outputPath,
          totalPages: t.sources.length,
          error: "",
        })),
      }),
    );
  });

  const tempDirOf = () => body(net.requestsTo("POST", "/api/naming/ensure-dirs")[0]!)[0] as string;

  it("plots into a temporary folder, merges the pages in order, then deletes only that folder", async () => {
    const result = await engine().startPublish(start(rows(3)));
    const tempDir = tempDirOf();
    expect(tempDir).toMatch(/^\/out\/[0-9]{14}_[0-9]{8}$/);
    expect(plots().map((p) => p.outputPath)).toEqual([`${tempDir}/Plan-1.pdf`, `${tempDir}/Plan-2.pdf`, `${tempDir}/Plan-3.pdf`]);
    expect(body(net.requestsTo("POST", "/api/naming/merge")[0]!)).toMatchObject({
      rootPath: "/out",
      pathExpression: "",
      fileExpression: "[frame.dwgname]",
      pageExpression: "[frame.dwgname]-[frame.index]",
    });
    expect(body(net.requestsTo("POST", "/api/pdfmerge/specific")[0]!)).toEqual({
      mergeTasks: [
        {
          outputPath: "/out/Plan.pdf",
          sources: [1, 2, 3].map((i) => ({ pdfPath: `${tempDir}/Plan-${i}.pdf`, pageName: `Plan-${i}` })),
        },
      ],
    });
    expect(net.requestsTo("POST", "/api/fs/delete-dir").map(body)).toEqual([{ dirPath: tempDir }]);
    expect(result).toMatchObject({ successCount: 3, cancelled: false, openTarget: "/out" });
    expect(result.artifacts).toMatchObject([{ id: "merge-file-1", status: "generated", pages: [{ id: "merge-page-1-1" }, {}, {}] }]);
    const percents = [...new Set(progress.map((p) => p.percent))];
    expect(percents.slice(-4)).toEqual([85, 90, 95, 100]);
    expect(progress.at(-1)!.logs.some((l) => l.endsWith("Merge completed: /out/Plan.pdf (3 pages)."))).toBe(true);
  });

  it("never deletes the user's folder under the output root that a written path names", async () => {
    net.route("POST", proxy("nativeplot"), () =>
      new Response("/out/Drawings/x.pdf", {
        headers: { "X-Vaskor-Output-Path": encodeURIComponent("/out/Drawings/x.pdf"), "X-Vaskor-Output-Path-Encoding": "uri" },
      }),
    );
    await engine().startPublish(start(rows(2)));
    expect(net.requestsTo("POST", "/api/fs/delete-dir").map((r) => body(r).dirPath)).toEqual([tempDirOf()]);
  });

  it("still deletes the temporary folder when cancelled, and merges nothing", async () => {
    const hold = gate();
    net.route("POST", proxy("nativeplot"), async (req) => (await hold.opened, new Response(JSON.parse(req.body!).outputPath)));
    const e = engine();
    const run = e.startPublish(start(rows(3)));
    await waitFor(() => plots().length === 1);
    e.abortPublish();
    hold.release();
    const result = await run;
    expect(result.cancelled).toBe(true);
    expect(result.artifacts[0]!.status).toBe("cancelled");
    expect(net.requestsTo("POST", "/api/pdfmerge/specific")).toHaveLength(0);
    expect(net.requestsTo("POST", "/api/fs/delete-dir").map((r) => body(r).dirPath)).toEqual([tempDirOf()]);
  });

  it("cleans up once when the run ends by an error", async () => {
    const e = engine();
    const failing = e.startPublish(
      start(rows(2), {
        onSheetStatus: (_id, s) => {
          if (s === "printed") throw new Error("row update failed");
        },
      }),
    );
    await expect(failing).rejects.toThrow("row update failed");
    expect(net.requestsTo("POST", "/api/fs/delete-dir").map((r) => body(r).dirPath)).toEqual([tempDirOf()]);
    expect(e.isBusy).toBe(false);
  });

  it("plots every frame and skips merging when naming fails", async () => {
    net.route("POST", "/api/naming/merge", { text: "no", status: 400 });
    const result = await engine().startPublish(start(rows(2)));
    expect(plots()).toHaveLength(2);
    expect(net.requestsTo("POST", "/api/pdfmerge/specific")).toHaveLength(0);
    expect(result.artifacts).toEqual([]);
    expect(progress.at(-1)!.logs.some((l) => l.endsWith("The merge naming engine returned no tasks; PDF merging was skipped."))).toBe(true);
  });

  it("marks the merged file failed when the merge call fails, and names a folder it could not delete", async () => {
    net.route("POST", "/api/pdfmerge/specific", { networkError: "down" });
    net.route("POST", "/api/fs/delete-dir", { text: "Only temporary publish folders can be deleted", status: 403 });
    const result = await engine().startPublish(start(rows(1)));
    expect(result.artifacts[0]!.status).toBe("failed");
    const logs = progress.at(-1)!.logs;
    expect(logs.some((l) => l.endsWith("The PDF merge request failed."))).toBe(true);
    expect(logs.some((l) => l.includes(`Delete it manually: ${tempDirOf()}`))).toBe(true);
  });

  it("publishes single pages when the merge rule has no merged-file formula", async () => {
    params = { ...params, mergeTemplate: { mergeFileFormula: "" } };
    await engine().startPublish(start(rows(1)));
    expect(net.requestsTo("POST", "/api/naming/merge")).toHaveLength(0);
    expect(plots()[0]!.outputPath).toBe("/out/Plan/Plan-01.pdf");
  });

  it("an override single template wins over the window's merge rule", async () => {
    await engine().startPublish(start(rows(1), { overrides: { singleTemplate: { singleFileFormula: "[frame.index]" } } }));
    expect(net.requestsTo("POST", "/api/naming/merge")).toHaveLength(0);
    expect(body(net.requestsTo("POST", "/api/naming/single")[0]!).fileExpression).toBe("[frame.index]");
  });
});

async function waitFor(condition: () => boolean): Promise<void> {
  for (let i = 0; i < 400 && !condition(); i += 1) await new Promise((resolve) => setTimeout(resolve, 5));
  expect(condition()).toBe(true);
}
