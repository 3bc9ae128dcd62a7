import { describe, expect, it } from "vitest";

import {
  A3, A4, body, clearProgress, engine, gate, net, params, plots, progress, proxy, rows, setParams, start, statuses, waitFor,
  installPrintEngineBed,
} from "../../test/printEngineBed";
import { buildRecognizedSheets } from "../recognition/recognizedSheet";

installPrintEngineBed();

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
      documentPath: "/d/Plan.dwg",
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
    setParams({ ...params, singleTemplate: { singlePathFormula: "x" } });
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

  it("a file the plug-in wrote into another folder takes the open target to the output root", async () => {
    let n = 0;
    net.route("POST", proxy("nativeplot"), () => {
      n += 1;
      const written = n === 2 ? "/out/Moved/Plan-02.pdf" : `/out/Plan/Plan-0${n}.pdf`;
      return new Response(written, { headers: { "X-Vaskor-Output-Path": encodeURIComponent(written), "X-Vaskor-Output-Path-Encoding": "uri" } });
    });
    const moved = await engine().startPublish(start(rows(3)));
    expect(moved.artifacts[1]).toMatchObject({ directoryPath: "/out/Moved" });
    expect(moved.openTarget).toBe("/out");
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

describe("the paper memory of a run", () => {
  it("writes each frame size's paper once, after the last frame has plotted", async () => {
    const equal = rows(6);
    const larger = buildRecognizedSheets(
      [0, 1].map((i) => ({ minX: i * 900, minY: 1000, maxX: i * 900 + 840, maxY: 1594, width: 840, height: 594 })),
      [0, 1].map(() => ({ matched: true, localeName: "ISO A3", canonicalName: A3.canonicalName, scale: 2 })),
      "Plan",
      "model",
    ).map((row, i) => ({ ...row, id: `large-${i}`, seq: String(7 + i).padStart(2, "0") }));
    await engine().startPublish(start([...equal, ...larger]));
    const order = net.requests.map((r) => r.path).filter((p) => p === proxy("nativeplot") || p === "/api/papermatch/cache");
    expect(order.indexOf("/api/papermatch/cache")).toBe(8);
    expect(net.requestsTo("POST", "/api/papermatch/cache").map((r) => [body(r).frameWidth, body(r).frameHeight])).toEqual([
      [420, 297],
      [840, 594],
    ]);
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
    setParams({ ...params, locale: "zh-TW" });
    clearProgress();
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
    setParams({ ...params, clientId: "" });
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
  it("lets the frame in flight finish, records it as its plot ended, and reports the rest as cancelled", async () => {
    const hold = gate();
    let n = 0;
    net.route("POST", proxy("nativeplot"), async (req) => {
      n += 1;
      if (n === 2) await hold.opened;
      return new Response(JSON.parse(req.body!).outputPath);
    });
    const e = engine();
    const list = rows(4);
    let cancel = false;
    const run = e.startPublish(start(list, { cancelRequested: () => cancel }));
    await waitFor(() => plots().length === 2);
    cancel = true;
    hold.release();
    const result = await run;
    // The plug-in wrote the second frame's PDF: the record says so, as the disk does.
    expect(result).toMatchObject({ cancelled: true, successCount: 2, failCount: 0 });
    expect(plots()).toHaveLength(2);
    expect(result.artifacts.map((a) => a.status)).toEqual(["generated", "generated", "cancelled", "cancelled"]);
    expect(result.artifacts[3]!.pages[0]!.status).toBe("cancelled");
    expect(statuses.filter(([id]) => id === list[1]!.id).map(([, s]) => s)).toEqual(["printing", "printed"]);
    // The frames never reached are cancelled without being tried.
    expect(statuses.filter(([id]) => id === list[2]!.id || id === list[3]!.id).map(([, s]) => s)).toEqual(["cancelled", "cancelled"]);
  });

  it("records a frame whose plot failed while the run was cancelled as failed", async () => {
    const hold = gate();
    net.route("POST", proxy("nativeplot"), async () => (await hold.opened, new Response("Error: plot failed (status 3)")));
    const e = engine();
    let cancel = false;
    const run = e.startPublish(start(rows(2), { cancelRequested: () => cancel }));
    await waitFor(() => plots().length === 1);
    cancel = true;
    hold.release();
    const result = await run;
    expect(result).toMatchObject({ cancelled: true, successCount: 0, failCount: 1 });
    expect(result.artifacts.map((a) => a.status)).toEqual(["failed", "cancelled"]);
  });
});

describe("a drawing that goes away while its frames publish", () => {
  it("names its drawing in every plot request", async () => {
    await engine().startPublish(start(rows(2)));
    expect(plots().map((p) => p.documentPath)).toEqual(["/d/Plan.dwg", "/d/Plan.dwg"]);
  });

  it.each([
    { case: "the plug-in refuses a drawing that is no longer active", reply: () => new Response("Error: CAD_DOCUMENT_CHANGED: The drawing to plot is no longer the active drawing: /d/Plan.dwg") },
    { case: "no drawing is ready any more", reply: () => new Response("CAD_DOCUMENT_NOT_READY: No initialized active drawing is available.", { status: 409 }) },
  ])("when $case, fails that frame and the rest without plotting them", async ({ reply }) => {
    let n = 0;
    net.route("POST", proxy("nativeplot"), (req) => (++n === 3 ? reply() : new Response(JSON.parse(req.body!).outputPath)));
    const list = rows(5);
    const result = await engine().startPublish(start(list));
    expect(plots()).toHaveLength(3);
    expect(result).toMatchObject({ successCount: 2, failCount: 3, cancelled: false });
    expect(result.artifacts.map((a) => a.status)).toEqual(["generated", "generated", "failed", "failed", "failed"]);
    expect(result.interruption).toBe(
      "The drawing Plan.dwg was closed or is no longer the active drawing in the CAD program, so this sheet was not published",
    );
    expect(statuses.filter(([, s]) => s === "failed").map(([id]) => id)).toEqual(list.slice(2).map((r) => r.id));
    expect(progress.at(-1)!.logs.filter((l) => l.includes("Failed: The drawing Plan.dwg was closed"))).toHaveLength(3);
  });

  it("says so in the user's language", async () => {
    setParams({ ...params, locale: "zh-TW" });
    net.route("POST", proxy("nativeplot"), () => new Response("Error: CAD_DOCUMENT_CHANGED: gone"));
    const result = await engine().startPublish(start(rows(1)));
    expect(result.interruption).toBe("圖紙 Plan.dwg 已在 CAD 中關閉或不再是目前圖紙，此圖紙未能發佈");
  });
});
