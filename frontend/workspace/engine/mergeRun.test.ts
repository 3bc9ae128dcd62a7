// Merge runs of the print engine, and the names the runs of one batch keep apart.
import { beforeEach, describe, expect, it } from "vitest";

import {
  body, engine, gate, net, params, plots, progress, proxy, rows, setParams, start, waitFor,
  installPrintEngineBed,
} from "../../test/printEngineBed";
import { OutputPathClaims } from "./uniquePaths";

installPrintEngineBed();

describe("names kept apart across the runs of one batch", () => {
  it("gives a later run's repeats of earlier files \" (2)\", \" (3)\" and plots into those", async () => {
    const claims = new OutputPathClaims();
    const e = engine();
    const first = await e.startPublish(start(rows(3), { sourceDwgPath: "/d/A/plan.dwg", overrides: { documentBaseName: "plan", outputClaims: claims } }));
    const second = await e.startPublish(start(rows(2), { sourceDwgPath: "/d/B/plan.dwg", overrides: { documentBaseName: "plan", outputClaims: claims } }));
    expect(first.artifacts.map((a) => a.fullPath)).toEqual(["/out/plan/plan-01.pdf", "/out/plan/plan-02.pdf", "/out/plan/plan-03.pdf"]);
    expect(second.artifacts.map((a) => [a.fullPath, a.fileName, a.pages[0]!.name])).toEqual([
      ["/out/plan/plan-01 (2).pdf", "plan-01 (2).pdf", "plan-01 (2)"],
      ["/out/plan/plan-02 (2).pdf", "plan-02 (2).pdf", "plan-02 (2)"],
    ]);
    expect(new Set(plots().map((p) => p.outputPath)).size).toBe(5);
  });

  it("keeps a later run off a path the plug-in reports it wrote instead", async () => {
    const claims = new OutputPathClaims();
    net.route("POST", proxy("nativeplot"), () =>
      new Response("/w", { headers: { "X-Vaskor-Output-Path": encodeURIComponent("/out/plan/plan-02.pdf"), "X-Vaskor-Output-Path-Encoding": "uri" } }),
    );
    const e = engine();
    await e.startPublish(start(rows(1), { overrides: { documentBaseName: "other", outputClaims: claims } }));
    net.route("POST", proxy("nativeplot"), (req) => new Response(JSON.parse(req.body!).outputPath));
    await e.startPublish(start(rows(2), { overrides: { documentBaseName: "plan", outputClaims: claims } }));
    expect(plots().slice(1).map((p) => p.outputPath)).toEqual(["/out/plan/plan-01.pdf", "/out/plan/plan-02 (2).pdf"]);
  });

  it("merged files of a later run take the next free name too", async () => {
    setParams({ ...params, mergeTemplate: { mergePathFormula: "", mergeFileFormula: "[frame.dwgname]", mergeLabelFormula: "" } });
    net.route("POST", "/api/naming/merge", (req) =>
      Response.json({
        results: [{ fullPath: "/out/Plan.pdf", directoryPath: "/out", fileName: "Plan.pdf", pages: (body(req).frames as Array<{ index: number }>).map((f) => ({ frameIndex: f.index, pageName: `p${f.index}` })) }],
        totalMergeTasks: 1,
      }),
    );
    net.route("POST", "/api/pdfmerge/specific", (req) =>
      Response.json({ results: (body(req).mergeTasks as Array<{ outputPath: string }>).map((t) => ({ success: true, outputPath: t.outputPath, totalPages: 1, error: "" })) }),
    );
    const claims = new OutputPathClaims();
    const e = engine();
    await e.startPublish(start(rows(1), { overrides: { outputClaims: claims } }));
    const second = await e.startPublish(start(rows(1), { overrides: { outputClaims: claims } }));
    const merged = net.requestsTo("POST", "/api/pdfmerge/specific").map((r) => body(r).mergeTasks[0].outputPath);
    expect(merged).toEqual(["/out/Plan.pdf", "/out/Plan (2).pdf"]);
    expect(second.artifacts[0]).toMatchObject({ fullPath: "/out/Plan (2).pdf", fileName: "Plan (2).pdf", directoryPath: "/out", status: "generated" });
  });
});

describe("merge mode", () => {
  const mergeTemplate = { mergePathFormula: "", mergeFileFormula: "[frame.dwgname]", mergeLabelFormula: "[frame.dwgname]-[frame.index]" };

  beforeEach(() => {
    setParams({ ...params, mergeTemplate });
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

  it("shows each frame under the page name the merge planned for it while it plots", async () => {
    await engine().startPublish(start(rows(3)));
    const shown = progress.map((p) => p.currentOutputName).filter((name, i, all) => name !== "" && name !== all[i - 1]);
    expect(shown).toEqual(["Plan-1", "Plan-2", "Plan-3"]);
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
    let cancel = false;
    const run = e.startPublish(start(rows(3), { cancelRequested: () => cancel }));
    await waitFor(() => plots().length === 1);
    cancel = true;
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
    setParams({ ...params, mergeTemplate: { mergeFileFormula: "" } });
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
