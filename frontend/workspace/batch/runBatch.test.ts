import { describe, expect, it, vi } from "vitest";

import { PublishHistoryRecorder, type PublishHistoryTask } from "../history/historyRecords";
import type { PublishOverrides, PublishRunResult } from "../engine/types";
import type { NamingRule } from "../preferences/namingRule";
import type { QueueEntry } from "./batchQueue";
import { runMultiDrawingBatch, type BatchRunDeps } from "./runBatch";

const entry = (name: string): QueueEntry => ({ id: `id-${name}`, name, filePath: `/plans/${name}`, selected: false, status: "pending" });
const rule: NamingRule = { id: "tpl-default", name: "Drawing folder", publishTarget: "model", formula: "[frame.dwgname]-[frame.index]" } as NamingRule;
const frame = { minX: 0, minY: 0, maxX: 420, maxY: 297, width: 420, height: 297 };

interface Harness {
  deps: BatchRunDeps;
  calls: string[];
  writes: PublishHistoryTask[];
  statuses: Record<string, string>;
  logs: string[];
  toasts: Array<[string, string]>;
  cancel(): void;
  publishes: Array<{ path: string; overrides: PublishOverrides }>;
}

function harness(drawings: QueueEntry[], openReplies: Record<string, string>, extra: Partial<BatchRunDeps> = {}): Harness {
  const calls: string[] = [];
  const writes: PublishHistoryTask[] = [];
  const statuses: Record<string, string> = {};
  let logs: string[] = [];
  const toasts: Array<[string, string]> = [];
  const publishes: Harness["publishes"] = [];
  let cancelled = false;
  let current = "";
  const writer = {
    createTask: async <T,>(t: T) => void writes.push(structuredClone(t) as PublishHistoryTask),
    updateTask: async <T,>(t: T) => void writes.push(structuredClone(t) as PublishHistoryTask),
    updateDocument: async () => undefined,
  };
  const deps: BatchRunDeps = {
    clientId: "cad-1",
    locale: "en-US",
    queue: drawings,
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
    startPublish: async (rows, _papers, path, overrides): Promise<PublishRunResult> => {
      publishes.push({ path, overrides });
      calls.push(`publish ${path.split("/").pop()} ${rows.length}`);
      const plan = { artifacts: [], outputRoot: "/out", openTarget: `/out/${path.split("/").pop()}` };
      await overrides.onPlanReady?.(plan);
      return { successCount: rows.length, failCount: 0, totalCount: rows.length, sheetNames: [], cancelled: false, ...plan };
    },
    recorder: (task) => new PublishHistoryRecorder(task, writer),
    progress: {
      beginProgress: () => undefined,
      setProgressPercent: () => undefined,
      setProgressStatus: () => undefined,
      setProgressLogs: (u) => void (logs = typeof u === "function" ? u(logs) : u),
      setPublishBatchIndex: () => undefined,
      setCurrentPublishFileName: () => undefined,
      setCurrentPublishOutputName: () => undefined,
      setCurrentDwgPercent: () => undefined,
    },
    setEntryStatus: (id, status) => void (statuses[id] = status),
    text: (key, values) => (key === "noFrames" ? "No valid frames found." : `${key}${values ? JSON.stringify(values) : ""}`),
    toast: (type, message) => void toasts.push([type, message]),
    cancelRequested: () => cancelled,
    wait: async () => undefined,
    closeAdvancedPanel: () => undefined,
    hideResultsToast: () => undefined,
    setPrintEntryPhase: () => undefined,
    revealResults: vi.fn(),
    deselectAll: vi.fn(),
    now: () => new Date("2026-12-16T06:00:00Z"),
    localTime: () => "06:00:00",
    taskId: () => "publish-t",
    ...extra,
  };
  return {
    deps, calls, writes, statuses, toasts, publishes,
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
    expect(await runMultiDrawingBatch(h.deps)).toBe("published");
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
    expect(h.deps.revealResults).toHaveBeenCalledWith(expect.objectContaining({ totalCount: 7, successCount: 6, status: "warning", outputPath: "/out" }));
  });

  it.each(["0", "None", "", "Error: no model space"])("fails a drawing whose extract reply is %j with no frames and goes on", async (reply) => {
    const h = harness([entry("a.dwg"), entry("b.dwg")], {});
    const extract = h.deps.cad.extract;
    let n = 0;
    h.deps.cad.extract = async () => (n++ === 0 ? reply : extract());
    await runMultiDrawingBatch(h.deps);
    const task = lastTask(h);
    expect(task.documents.map((d) => [d.status, d.errorMessage])).toEqual([["failed", "No valid frames found."], ["success", ""]]);
    expect(h.calls).toContain("close a.dwg");
  });

  it("cancelled during the second drawing's wait stops after that step, closes what it opened and leaves the rest not started", async () => {
    const h = harness([entry("a.dwg"), entry("b.dwg"), entry("c.dwg")], {});
    let waits = 0;
    h.deps.wait = async () => {
      // The first drawing waits twice (open, fonts); the next wait is the second drawing's open wait.
      if (++waits === 3) h.cancel();
    };
    expect(await runMultiDrawingBatch(h.deps)).toBe("cancelled");
    expect(h.calls.slice(-2)).toEqual(["open b.dwg", "close b.dwg"]);
    const task = lastTask(h);
    expect(task).toMatchObject({ status: "cancelled", successCount: 2, cancelledCount: 2 });
    expect(task.documents.map((d) => d.status)).toEqual(["success", "cancelled", "not_started"]);
    expect(h.statuses["id-b.dwg"]).toBe("cancelled");
    expect(h.statuses["id-c.dwg"]).toBeUndefined();
    expect(h.deps.revealResults).not.toHaveBeenCalled();
  });

  it("logs a font repair or a close that fails and carries on", async () => {
    const h = harness([entry("a.dwg")], {});
    h.deps.cad.fixMissingFonts = async () => Promise.reject(new Error("fonts busy"));
    h.deps.cad.closeDwg = async () => Promise.reject(new Error("close refused"));
    await runMultiDrawingBatch(h.deps);
    expect(h.logs).toEqual([
      '[06:00:00] fontFixSkipped{"name":"a.dwg","detail":"fonts busy"}',
      '[06:00:00] closeDwgFailed{"name":"a.dwg","detail":"close refused"}',
    ]);
    expect(lastTask(h)).toMatchObject({ status: "success", openTarget: "/out/a.dwg" });
  });

  it.each([
    { case: "no CAD client", over: { clientId: "" }, toast: "noClient" },
    { case: "no drawing with a path", over: { drawings: [] }, toast: "noDrawings" },
  ])("refuses with $case before writing any history", async ({ over, toast }) => {
    const h = harness([entry("a.dwg")], {}, over);
    expect(await runMultiDrawingBatch(h.deps)).toBe("refused");
    expect(h.toasts).toEqual([["warning", toast]]);
    expect(h.writes).toEqual([]);
  });

  it("refuses without an output folder before opening a drawing or writing any history", async () => {
    const h = harness([entry("a.dwg")], {}, {
      customOutputPath: "",
      buildOverrides: () => ({ overrides: { effectiveStyle: "monochrome.ctb", singleTemplate: { singleFileFormula: rule.formula } }, rule, outputMode: "single" }),
    });
    expect(await runMultiDrawingBatch(h.deps)).toBe("refused");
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
    expect(await runMultiDrawingBatch(h.deps)).toBe("failed");
    expect(h.toasts).toEqual([["error", 'batchFailed{"detail":"No naming template is selected."}']]);
    expect(h.calls).toEqual([]);
  });

  it("keeps publishing when history writes fail and marks the task", async () => {
    const h = harness([entry("a.dwg")], {});
    const failing = { createTask: async () => Promise.reject(new Error("503")), updateTask: async () => undefined, updateDocument: async () => undefined };
    let recorder: PublishHistoryRecorder | null = null;
    h.deps.recorder = (task) => (recorder = new PublishHistoryRecorder(task, failing));
    expect(await runMultiDrawingBatch(h.deps)).toBe("published");
    expect(recorder!.task.historySaveWarning).toBe(true);
  });
});
