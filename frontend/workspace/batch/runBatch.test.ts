import { describe, expect, it, vi } from "vitest";

import { PublishHistoryRecorder, type PublishHistoryTask } from "../history/historyRecords";
import type { PublishOverrides, PublishRunResult } from "../engine/types";
import type { NamingRule } from "../preferences/namingRule";
import type { QueueEntry } from "./batchQueue";
import { runMultiDrawingBatch } from "./runBatch";
import type { BatchRunParts, BatchSettings } from "./batchParts";
import { OutputPathClaims } from "../engine/uniquePaths";
import { phasesOf } from "../../test/runPhases";

const entry = (name: string): QueueEntry => ({ id: `id-${name}`, name, filePath: `/plans/${name}`, selected: false, status: "pending" });
const rule: NamingRule = { id: "tpl-default", name: "Drawing folder", publishTarget: "model", formula: "[frame.dwgname]-[frame.index]" } as NamingRule;
const frame = { minX: 0, minY: 0, maxX: 420, maxY: 297, width: 420, height: 297 };

interface Harness {
  parts: BatchRunParts;
  calls: string[];
  writes: PublishHistoryTask[];
  statuses: Record<string, string>;
  logs: string[];
  toasts: Array<[string, string]>;
  ends: string[];
  cancel(): void;
  publishes: Array<{ path: string; overrides: PublishOverrides }>;
}

function harness(drawings: QueueEntry[], openReplies: Record<string, string>, settings: Partial<BatchSettings> = {}): Harness {
  const calls: string[] = [];
  const writes: PublishHistoryTask[] = [];
  const statuses: Record<string, string> = {};
  let logs: string[] = [];
  const toasts: Array<[string, string]> = [];
  const publishes: Harness["publishes"] = [];
  const ends: string[] = [];
  let cancelled = false;
  let current = "";
  const writer = {
    createTask: async <T,>(t: T) => void writes.push(structuredClone(t) as PublishHistoryTask),
    updateTask: async <T,>(t: T) => void writes.push(structuredClone(t) as PublishHistoryTask),
    updateDocument: async () => undefined,
  };
  const parts: BatchRunParts = {
    settings: {
      clientId: "cad-1",
      documentReady: true,
      locale: "en-US",
      drawings,
      buildOverrides: () => ({ overrides: { effectiveStyle: "monochrome.ctb", outputDirectory: "/out", singleTemplate: { singleFileFormula: rule.formula } }, rule, outputMode: "single" }),
      styleOverride: "system_follow",
      paperOverride: "paper_follow",
      deviceVal: "DWG To PDF.pc3",
      styleVal: "monochrome.ctb",
      customOutputPath: "/out",
      printer: "DWG To PDF.pc3",
      fallbackPaper: "ISO_A3",
      papers: [],
      ...settings,
    },
    cad: {
      openDwg: async (path) => {
        current = path.split("/").pop()!;
        calls.push(`open ${current}`);
        return openReplies[current] ?? `OPENED:${current}`;
      },
      fixMissingFonts: async () => (calls.push(`fonts ${current}`), "ok"),
      extract: async () => (calls.push(`extract ${current}`), "L;0,0;420,297"),
      closeDwg: async () => (calls.push(`close ${current}`), "CLOSED"),
      analyzeFrames: async () => [frame, frame],
      matchPapers: async () => [{ matched: true, localeName: "ISO A3", canonicalName: "ISO_A3", scale: 1 }, { matched: false, localeName: "", canonicalName: "", scale: 0 }],
    },
    engine: {
      startPublish: async ({ rows, sourceDwgPath: path, overrides }): Promise<PublishRunResult> => {
        publishes.push({ path, overrides: overrides! });
        calls.push(`publish ${path.split("/").pop()} ${rows.length}`);
        const plan = { artifacts: [], outputRoot: "/out", openTarget: `/out/${path.split("/").pop()}` };
        await overrides!.onPlanReady?.(plan);
        return { successCount: rows.length, failCount: 0, totalCount: rows.length, sheetNames: [], cancelled: false, ...plan };
      },
    },
    history: {
      recorder: (task) => new PublishHistoryRecorder(task, writer),
      taskId: () => "publish-t",
    },
    screen: {
      progress: {
        beginProgress: () => undefined,
        setProgressPercent: () => undefined,
        setProgressStatus: () => undefined,
        setProgressLogs: (u) => void (logs = typeof u === "function" ? u(logs) : u),
        setPublishBatchIndex: () => undefined,
        setCurrentPublishFileName: () => undefined,
        setCurrentPublishOutputName: () => undefined,
        setCurrentDwgPercent: () => undefined,
        endProgress: (outcome) => void (ends.push(outcome)),
      },
      setEntryStatus: (id, status) => void (statuses[id] = status),
      text: (key, values) => (key === "noFrames" ? "No valid frames found." : `${key}${values ? JSON.stringify(values) : ""}`),
      toast: (type, message) => void toasts.push([type, message]),
      closeAdvancedPanel: () => undefined,
      hideResultsToast: () => undefined,
      revealResults: vi.fn(),
      deselectAll: vi.fn(),
    },
    clock: {
      now: () => new Date("2026-12-16T06:00:00Z"),
      localTime: () => "06:00:00",
      wait: async () => undefined,
    },
    run: { preparing: () => undefined, printing: () => undefined, cancelRequested: () => cancelled },
  };
  return {
    parts, calls, writes, statuses, toasts, publishes, ends,
    get logs() { return logs; },
    cancel: () => void (cancelled = true),
  } as Harness;
}

const lastTask = (h: Harness) => h.writes[h.writes.length - 1]!;

describe("runMultiDrawingBatch", () => {
  it("publishes each drawing, closes only what it opened and goes on after a drawing that fails to open", async () => {
    const h = harness([entry("a.dwg"), entry("b.dwg"), entry("c.dwg"), entry("d.dwg")], {
      "b.dwg": "ALREADY_CURRENT:b.dwg",
      "c.dwg": "Error: the drawing could not be opened",
      "d.dwg": "SWITCHED:d.dwg",
    });
    expect(await runMultiDrawingBatch(h.parts)).toBe("published");
    expect(h.calls).toEqual([
      "open a.dwg", "fonts a.dwg", "extract a.dwg", "publish a.dwg 2", "close a.dwg",
      "open b.dwg", "fonts b.dwg", "extract b.dwg", "publish b.dwg 2",
      "open c.dwg",
      "open d.dwg", "fonts d.dwg", "extract d.dwg", "publish d.dwg 2",
    ]);
    expect(h.publishes[0]!.overrides).toMatchObject({ fallbackPaper: "ISO_A3", documentBaseName: "a", effectiveStyle: "monochrome.ctb" });
    const task = lastTask(h);
    expect(task).toMatchObject({ taskKind: "multi_dwg", status: "partial", successCount: 6, failureCount: 1, cancelledCount: 0, totalFrames: 6, openTarget: "/out" });
    expect(task.documents.map((d) => [d.id, d.status, d.frameTotal])).toEqual([
      ["publish-t-dwg-1", "success", 2],
      ["publish-t-dwg-2", "success", 2],
      ["publish-t-dwg-3", "failed", 0],
      ["publish-t-dwg-4", "success", 2],
    ]);
    expect(task.documents[2]!.errorMessage).toBe("Error: the drawing could not be opened");
    expect(h.statuses).toEqual({ "id-a.dwg": "printed", "id-b.dwg": "printed", "id-c.dwg": "failed", "id-d.dwg": "printed" });
    expect(h.parts.screen.revealResults).toHaveBeenCalledWith(expect.objectContaining({ totalCount: 7, successCount: 6, status: "warning", outputPath: "/out" }));
  });

  it.each(["0", "None", "", "Error: no model space"])("fails a drawing whose extract reply is %j with no frames and goes on", async (reply) => {
    const h = harness([entry("a.dwg"), entry("b.dwg")], {});
    const extract = h.parts.cad.extract;
    let n = 0;
    h.parts.cad.extract = async () => (n++ === 0 ? reply : extract());
    await runMultiDrawingBatch(h.parts);
    const task = lastTask(h);
    expect(task.documents.map((d) => [d.status, d.errorMessage])).toEqual([["failed", "No valid frames found."], ["success", ""]]);
    expect(h.calls).toContain("close a.dwg");
  });

  it("cancelled during the second drawing's wait stops after that step, closes what it opened and leaves the rest not started", async () => {
    const h = harness([entry("a.dwg"), entry("b.dwg"), entry("c.dwg")], {});
    let waits = 0;
    h.parts.clock.wait = async () => {
      // The first drawing waits twice (open, fonts); the next wait is the second drawing's open wait.
      if (++waits === 3) h.cancel();
    };
    expect(await runMultiDrawingBatch(h.parts)).toBe("cancelled");
    expect(h.calls.slice(-2)).toEqual(["open b.dwg", "close b.dwg"]);
    const task = lastTask(h);
    expect(task).toMatchObject({ status: "cancelled", successCount: 2, cancelledCount: 2 });
    expect(task.documents.map((d) => d.status)).toEqual(["success", "cancelled", "not_started"]);
    expect(h.statuses["id-b.dwg"]).toBe("cancelled");
    expect(h.statuses["id-c.dwg"]).toBeUndefined();
    expect(h.parts.screen.revealResults).not.toHaveBeenCalled();
  });

  it("lends every drawing of the run the same claims on output paths, so same-named drawings never share a file", async () => {
    const a = { ...entry("plan.dwg"), id: "a", filePath: "/jobs/A/plan.dwg" };
    const b = { ...entry("plan.dwg"), id: "b", filePath: "/jobs/B/plan.dwg" };
    const h = harness([a, b], {});
    await runMultiDrawingBatch(h.parts);
    const [first, second] = h.publishes.map((p) => p.overrides.outputClaims);
    expect(first).toBeInstanceOf(OutputPathClaims);
    expect(second).toBe(first);
    // A new run starts with nothing claimed.
    const again = harness([a], {});
    await runMultiDrawingBatch(again.parts);
    expect(again.publishes[0]!.overrides.outputClaims).not.toBe(first);
  });

  it("records why a drawing's frames stopped when it went away in the CAD program, and goes on", async () => {
    const h = harness([entry("a.dwg"), entry("b.dwg")], {});
    const publish = h.parts.engine.startPublish;
    h.parts.engine.startPublish = async (start) => {
      const result = await publish(start);
      return start.sourceDwgPath.endsWith("a.dwg") ? { ...result, successCount: 1, failCount: 1, interruption: "The drawing a.dwg was closed" } : result;
    };
    await runMultiDrawingBatch(h.parts);
    const task = lastTask(h);
    expect(task.documents.map((d) => [d.status, d.errorMessage])).toEqual([["partial", "The drawing a.dwg was closed"], ["success", ""]]);
    expect(h.logs).toContain("[06:00:00] a.dwg: The drawing a.dwg was closed");
    expect(h.ends).toEqual([]);
  });

  it.each([
    { case: "every frame failed, which the results report", result: { successCount: 0, failCount: 2 }, cancel: false, end: [] },
    { case: "the user cancelled", result: { successCount: 2, failCount: 0 }, cancel: true, end: ["cancelled"] },
  ])("ends the progress as $end when $case", async ({ result, cancel, end }) => {
    const h = harness([entry("a.dwg")], {});
    const publish = h.parts.engine.startPublish;
    h.parts.engine.startPublish = async (start) => {
      if (cancel) h.cancel();
      return { ...(await publish(start)), ...result };
    };
    await runMultiDrawingBatch(h.parts);
    expect(h.ends).toEqual(end);
  });

  it("ends the progress as failed when the batch itself fails after it began", async () => {
    const h = harness([entry("a.dwg")], {});
    h.parts.history.recorder = (task) =>
      Object.assign(new PublishHistoryRecorder(task, { createTask: async () => undefined, updateTask: async () => undefined, updateDocument: async () => undefined }), {
        updateDocument: async () => Promise.reject(new Error("store gone")),
      });
    expect(await runMultiDrawingBatch(h.parts)).toBe("failed");
    expect(h.ends).toEqual(["failed"]);
  });

  it("logs a font repair or a close that fails and carries on", async () => {
    const h = harness([entry("a.dwg")], {});
    h.parts.cad.fixMissingFonts = async () => Promise.reject(new Error("fonts busy"));
    h.parts.cad.closeDwg = async () => Promise.reject(new Error("close refused"));
    await runMultiDrawingBatch(h.parts);
    expect(h.logs).toEqual([
      '[06:00:00] fontFixSkipped{"name":"a.dwg","detail":"fonts busy"}',
      '[06:00:00] closeDwgFailed{"name":"a.dwg","detail":"close refused"}',
    ]);
    expect(lastTask(h)).toMatchObject({ status: "success", openTarget: "/out/a.dwg" });
  });

  it.each([
    { case: "no CAD client", over: { clientId: "" }, toast: "noClient" },
    { case: "no drawing with a path", over: { drawings: [] }, toast: "noDrawings" },
    { case: "no drawing open in the CAD program to read the papers from", over: { documentReady: false }, toast: "noOpenDrawing" },
  ])("refuses with $case before writing any history", async ({ over, toast }) => {
    const h = harness([entry("a.dwg")], {}, over);
    expect(await runMultiDrawingBatch(h.parts)).toBe("refused");
    expect(h.toasts).toEqual([["warning", toast]]);
    expect(h.writes).toEqual([]);
  });

  it("refuses without an output folder before opening a drawing or writing any history", async () => {
    const h = harness([entry("a.dwg")], {}, {
      customOutputPath: "",
      buildOverrides: () => ({ overrides: { effectiveStyle: "monochrome.ctb", singleTemplate: { singleFileFormula: rule.formula } }, rule, outputMode: "single" }),
    });
    expect(await runMultiDrawingBatch(h.parts)).toBe("refused");
    expect(h.toasts).toEqual([["warning", "noOutputFolder"]]);
    expect(h.calls).toEqual([]);
    expect(h.writes).toEqual([]);
  });

  it("reports an override that cannot be built as a failed batch", async () => {
    const h = harness([entry("a.dwg")], {}, {
      buildOverrides: () => {
        throw new Error("No naming template is selected.");
      },
    });
    expect(await runMultiDrawingBatch(h.parts)).toBe("failed");
    expect(h.toasts).toEqual([["error", 'batchFailed{"detail":"No naming template is selected."}']]);
    expect(h.calls).toEqual([]);
  });

  it("keeps publishing when history writes fail and marks the task", async () => {
    const h = harness([entry("a.dwg")], {});
    const failing = { createTask: async () => Promise.reject(new Error("503")), updateTask: async () => undefined, updateDocument: async () => undefined };
    let recorder: PublishHistoryRecorder | null = null;
    h.parts.history.recorder = (task) => (recorder = new PublishHistoryRecorder(task, failing));
    expect(await runMultiDrawingBatch(h.parts)).toBe("published");
    expect(recorder!.task.historySaveWarning).toBe(true);
  });
});

describe("the phases of a batch under the run controller", () => {
  const end = (outcome: string) => (outcome === "refused" ? "refused" : outcome === "failed" ? "failed" : "finished");
  it.each([
    { case: "a batch that publishes", settings: {}, cancel: false, phases: ["checking", "preparing", "running", "finished"] },
    { case: "a batch refused for want of a client", settings: { clientId: "" }, cancel: false, phases: ["checking", "idle"] },
    { case: "options that cannot be built", settings: { buildOverrides: () => { throw new Error("No naming template is selected."); } }, cancel: false, phases: ["checking", "failed"] },
    { case: "a batch cancelled while its drawing publishes", settings: {}, cancel: true, phases: ["checking", "preparing", "running", "cancelling", "finished"] },
  ] as Array<{ case: string; settings: Partial<BatchSettings>; cancel: boolean; phases: string[] }>)("$case", async ({ settings, cancel, phases }) => {
    const h = harness([entry("a.dwg")], {}, settings);
    const publish = h.parts.engine.startPublish;
    const engineSaw: Array<boolean | undefined> = [];
    const seen = await phasesOf("batch", async (run, runs) => {
      h.parts.engine.startPublish = async (start) => {
        if (cancel) runs.send({ type: "cancel" });
        engineSaw.push(start.cancelRequested?.());
        return publish(start);
      };
      return end(await runMultiDrawingBatch({ ...h.parts, run }));
    });
    expect(seen).toEqual(phases);
    // The engine stops at the controller's request, as the batch does.
    if (phases.includes("running")) expect(engineSaw).toEqual([cancel]);
  });
});
