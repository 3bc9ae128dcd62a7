import { describe, expect, it, vi } from "vitest";

import { UnmatchedPaperError, type PublishRunResult } from "../engine/types";
import { PublishHistoryRecorder, modelTaskId, type PublishHistoryTask } from "../history/historyRecords";
import type { RunEngine } from "../engine/runParts";
import { phasesOf } from "../../test/runPhases";
import type { NamingRule } from "../preferences/namingRule";
import { PAPER_FOLLOW, STYLE_FOLLOW } from "../overrides/publishOverrideStore";
import type { RecognizedSheet } from "../recognition/recognizedSheet";
import {
  buildPublishOverrides,
  publishCurrentDocument,
  type CurrentDocumentCad,
  type CurrentDocumentRunParts,
  type CurrentDocumentSettings,
  type OverrideSources,
} from "./publishCurrentDocument";

const A3 = { canonicalName: "ISO_A3", localeName: "ISO A3", width: 420, height: 297 };
const rule: NamingRule = {
  id: "r1", name: "By drawing", formula: "[frame.dwgname]-[frame.index]", pathFormula: "[frame.dwgname]",
  mergeFormula: "[frame.dwgname]", mergePathFormula: "", mergeLabelFormula: "[frame.index]", publishTarget: "model", isDefault: true,
};
const row = (id: string, over: Partial<RecognizedSheet> = {}): RecognizedSheet => ({
  id, seq: id, name: `Plan-${id}`, frameSize: "420x297", frameWidth: 420, frameHeight: 297, minX: 0, minY: 0, maxX: 420, maxY: 297,
  layout: "Model", space: "model", paperName: "ISO A3", matchedPaperCanon: "ISO_A3", scale: 1, unmatched: false, selected: false,
  status: "pending", ...over,
});

const sources = (over: Partial<OverrideSources["prefs"]> = {}, top: Partial<OverrideSources> = {}): OverrideSources => ({
  styleOverride: STYLE_FOLLOW,
  paperOverride: PAPER_FOLLOW,
  prefs: { styleVal: "grey.ctb", customOutputPath: "/out", namingRulesPool: [rule], activeNamingRuleId: "r1", defaultModelRuleId: "r1", outputMode: "single", ...over },
  window: { styleVal: "monochrome.ctb", customOutputPath: "/window-out" },
  lang: "en",
  ...top,
});

describe("publish options", () => {
  it.each([
    { case: "single mode takes the rule's path and file formulas", src: sources(), expected: { effectiveStyle: "grey.ctb", outputDirectory: "/out", singleTemplate: { singlePathFormula: "[frame.dwgname]", singleFileFormula: "[frame.dwgname]-[frame.index]" } } },
    { case: "merge mode takes the merge formulas", src: sources({ outputMode: "merge" }), expected: { mergeTemplate: { mergePathFormula: "", mergeFileFormula: "[frame.dwgname]", mergeLabelFormula: "[frame.index]" } } },
    { case: "overrides of style and paper win", src: sources({}, { styleOverride: "bold.ctb", paperOverride: "ISO_A4" }), expected: { effectiveStyle: "bold.ctb", effectivePaper: "ISO_A4" } },
    { case: "the window's folder and style when the preferences have none", src: sources({ customOutputPath: "", styleVal: "" }), expected: { effectiveStyle: "monochrome.ctb", outputDirectory: "/window-out" } },
  ])("$case", ({ src, expected }) => {
    expect(buildPublishOverrides(src).overrides).toMatchObject(expected);
  });

  it.each([
    { case: "no model rule", src: sources({ namingRulesPool: [] }), message: "No naming template is selected." },
    { case: "the chosen rule has no merge formula", src: sources({ outputMode: "merge", namingRulesPool: [{ ...rule, mergeFormula: "" }, { ...rule, id: "r2" }] }), message: "The selected naming template does not support merged output." },
    { case: "the chosen rule has no file formula", src: sources({ namingRulesPool: [{ ...rule, formula: "" }] }), message: "The selected naming template does not support single-file output." },
  ])("refuses: $case", ({ src, message }) => {
    expect(() => buildPublishOverrides(src)).toThrow(message);
  });
});

/** The run's settings, its CAD check and its engine, in one record for the cases below. */
type Over = Partial<CurrentDocumentSettings> & {
  getDwgPath?: CurrentDocumentCad["activeDrawingPath"];
  startPublish?: RunEngine["startPublish"];
};

function harness(over: Over = {}, writes: { fail?: boolean } = {}) {
  const written: Array<[string, PublishHistoryTask | unknown]> = [];
  const writer = {
    createTask: async (t: PublishHistoryTask) => {
      written.push(["create", structuredClone(t)]);
      if (writes.fail) throw new Error("HTTP 500: down");
    },
    updateTask: async (t: PublishHistoryTask) => {
      written.push(["task", structuredClone(t)]);
    },
    updateDocument: async (_id: string, d: unknown) => {
      written.push(["document", structuredClone(d)]);
    },
  };
  const toasts: Array<[string, string]> = [];
  const result: PublishRunResult = {
    successCount: 2, failCount: 0, totalCount: 2, sheetNames: ["a", "b"], cancelled: false, artifacts: [], outputRoot: "/out", openTarget: "/out/Plan",
  };
  const { getDwgPath, startPublish, ...settings } = over;
  const engine = {
    startPublish: vi.fn(startPublish ?? (async ({ overrides }) => {
      await overrides!.onPlanReady?.({ artifacts: [], outputRoot: "/out", openTarget: "/out/Plan" });
      return result;
    })) as RunEngine["startPublish"],
  };
  const screen = {
    setSheetStatus: () => {},
    toast: (type: string, message: string) => void toasts.push([type, message]),
    setDocumentMismatch: vi.fn(),
    closeAdvancedPanel: () => {},
    hideResultsToast: () => {},
    beginProgress: () => {},
    appendProgressFailure: vi.fn(),
    endProgress: vi.fn(),
    deselectAll: vi.fn(),
    revealResults: vi.fn(),
  };
  const parts: CurrentDocumentRunParts = {
    settings: {
      clientId: "c1", lang: "en", locale: "en-US", recognizedPath: "C:\\Jobs\\Plan.dwg", dwgTitle: "Plan.dwg",
      sheets: [row("01"), row("02")], paperList: [A3], deviceVal: "DWG To PDF.pc3", styleVal: "monochrome.ctb", customOutputPath: "/out",
      overrideSources: sources(),
      ...settings,
    },
    cad: { activeDrawingPath: getDwgPath ?? (async () => "c:/jobs/plan.DWG") },
    engine,
    history: {
      recorder: (task) => new PublishHistoryRecorder(task, writer as unknown as ConstructorParameters<typeof PublishHistoryRecorder>[1]),
      taskId: modelTaskId,
    },
    screen,
    clock: { now: () => new Date("2026-12-16T06:00:00Z"), localTime: () => "06:00", wait: async () => {} },
    run: { preparing: () => {}, printing: () => {}, cancelRequested: () => false },
  };
  return { parts, deps: { ...screen, startPublish: engine.startPublish }, written, toasts };
}

function run(over: Over = {}, writes: { fail?: boolean } = {}) {
  const h = harness(over, writes);
  return { ...h, outcome: publishCurrentDocument(h.parts) };
}

describe("current-document publish", () => {
  it("publishes all rows when none is selected, records the task and reveals the results", async () => {
    const { outcome, deps, written } = run();
    expect(await outcome).toBe("published");
    expect((deps.startPublish as ReturnType<typeof vi.fn>).mock.calls[0]![0].rows).toHaveLength(2);
    const created = written[0]![1] as PublishHistoryTask;
    expect(created).toMatchObject({
      taskKind: "current_document", status: "running", completedAt: null, outputMode: "single", styleStrategy: "follow_system",
      paperStrategy: "follow_match", namingTemplateId: "r1", fileExpression: "[frame.dwgname]-[frame.index]", pageExpression: "", totalFrames: 2,
    });
    expect(created.id).toMatch(/^publish-/);
    expect(created.documents[0]).toMatchObject({ id: `${created.id}-dwg-1`, ordinal: 0, dwgName: "Plan.dwg", status: "running", frameTotal: 2 });
    const last = written.at(-1)![1] as PublishHistoryTask;
    expect(last).toMatchObject({ status: "success", successCount: 2, openTarget: "/out/Plan", historySaveWarning: false });
    expect(deps.revealResults).toHaveBeenCalledWith(expect.objectContaining({ totalCount: 2, successCount: 2, outputPath: "/out/Plan", status: "success" }));
    expect(deps.deselectAll).toHaveBeenCalled();
  });

  it("a failed history write only marks the task and the publish goes on", async () => {
    const { outcome, written } = run({}, { fail: true });
    expect(await outcome).toBe("published");
    expect((written.at(-1)![1] as PublishHistoryTask).historySaveWarning).toBe(true);
  });

  it("a drawing swapped since recognition opens the mismatch dialog and publishes nothing", async () => {
    const { outcome, deps, written } = run({ getDwgPath: async () => "C:\\Jobs\\Other.dwg" });
    expect(await outcome).toBe("mismatch");
    expect(deps.setDocumentMismatch).toHaveBeenCalledWith({ extractedName: "Plan.dwg", activeName: "Other.dwg" });
    expect(deps.startPublish).not.toHaveBeenCalled();
    expect(written).toEqual([]);
  });

  it.each([
    { case: "no recognised path", over: { recognizedPath: "" }, toast: "The extracted drawing cannot be verified. Re-extract frames from the active CAD document before printing." },
    { case: "the active drawing cannot be read", over: { getDwgPath: async () => { throw new Error("HTTP 504"); } }, toast: "The active CAD drawing could not be verified. Printing was not started." },
    { case: "no rows", over: { sheets: [] }, toast: "No sheets available to publish!" },
    {
      case: "no output folder anywhere",
      over: { customOutputPath: "", overrideSources: { ...sources({ customOutputPath: "" }), window: { styleVal: "monochrome.ctb", customOutputPath: "  " } } },
      toast: "Choose an output folder in Settings › Basic Print Settings before publishing.",
    },
    { case: "frames without paper", over: { sheets: [row("01", { paperName: "", matchedPaperCanon: undefined, unmatched: true })] }, toast: "1 selected frame(s) have no matching paper. Printing was not started." },
    { case: "merge with a rule that has no merge formula", over: { overrideSources: sources({ outputMode: "merge", namingRulesPool: [{ ...rule, mergeFormula: "" }] }) }, toast: "Print failed: The selected naming template does not support merged output." },
  ])("refuses before recording: $case", async ({ over, toast }) => {
    const { outcome, toasts, written, deps } = run(over as Over);
    expect(await outcome).toBe("refused");
    expect(toasts.at(-1)![1]).toBe(toast);
    expect(written).toEqual([]);
    expect(deps.startPublish).not.toHaveBeenCalled();
  });

  it("an engine failure marks the task failed, toasts and writes the error into the log", async () => {
    const { outcome, toasts, written, deps } = run({ startPublish: async () => { throw new Error("plug-in gone"); } });
    expect(await outcome).toBe("failed");
    expect(toasts.at(-1)).toEqual(["error", "Print failed: plug-in gone"]);
    expect(written.at(-1)![1]).toMatchObject({ status: "failed", failureCount: 2, documents: [{ status: "failed", errorMessage: "plug-in gone" }] });
    expect(deps.appendProgressFailure).toHaveBeenCalled();
    expect(deps.endProgress).toHaveBeenCalledWith("failed");
  });

  it.each([
    { case: "every frame failed", result: { successCount: 0, failCount: 2 } },
    { case: "every frame was published", result: { successCount: 2, failCount: 0 } },
  ])("a run that went through its frames completes its progress even when $case: the results tell the rest", async ({ result }) => {
    const done: PublishRunResult = { ...result, totalCount: 2, sheetNames: [], cancelled: false, artifacts: [], outputRoot: "/out", openTarget: "/out" };
    const { outcome, deps } = run({ startPublish: async () => done });
    await outcome;
    expect(deps.endProgress).not.toHaveBeenCalled();
  });

  it("frames refused up front for want of paper end the shown progress as failed", async () => {
    const { outcome, deps } = run({ startPublish: async () => { throw new UnmatchedPaperError(2); } });
    expect(await outcome).toBe("failed");
    expect(deps.endProgress).toHaveBeenCalledWith("failed");
  });

  it("records in the history why frames stopped when the drawing went away", async () => {
    const gone: PublishRunResult = {
      successCount: 1, failCount: 1, totalCount: 2, sheetNames: [], cancelled: false, artifacts: [], outputRoot: "/out", openTarget: "/out",
      interruption: "The drawing Plan.dwg was closed",
    };
    const { outcome, written } = run({ startPublish: async () => gone });
    await outcome;
    expect(written.at(-1)![1]).toMatchObject({ status: "partial", documents: [{ status: "partial", errorMessage: "The drawing Plan.dwg was closed" }] });
  });

  it("a cancelled run counts the frames not done as cancelled and keeps the selection", async () => {
    const cancelled: PublishRunResult = { successCount: 1, failCount: 0, totalCount: 3, sheetNames: ["a"], cancelled: true, artifacts: [], outputRoot: "/out", openTarget: "/out" };
    const { outcome, written, deps } = run({ sheets: [row("01"), row("02"), row("03")], startPublish: async () => cancelled });
    expect(await outcome).toBe("cancelled");
    expect(written.at(-1)![1]).toMatchObject({ status: "cancelled", successCount: 1, cancelledCount: 2 });
    expect(deps.deselectAll).not.toHaveBeenCalled();
  });
});

describe("the phases of a current-document publish under the run controller", () => {
  const end = (outcome: string) => (outcome === "refused" || outcome === "mismatch" ? "refused" : outcome === "failed" ? "failed" : "finished");
  const cancelledResult: PublishRunResult = { successCount: 1, failCount: 0, totalCount: 2, sheetNames: [], cancelled: true, artifacts: [], outputRoot: "/out", openTarget: "/out" };
  it.each([
    { case: "a publish that goes through", over: {}, cancel: false, phases: ["checking", "preparing", "running", "finished"] },
    { case: "a drawing swapped since recognition", over: { getDwgPath: async () => "C:\\Jobs\\Other.dwg" }, cancel: false, phases: ["checking", "idle"] },
    { case: "no rows", over: { sheets: [] }, cancel: false, phases: ["checking", "idle"] },
    { case: "an engine failure", over: { startPublish: async () => { throw new Error("plug-in gone"); } }, cancel: false, phases: ["checking", "preparing", "running", "failed"] },
    { case: "a publish the user cancels", over: { startPublish: async () => cancelledResult }, cancel: true, phases: ["checking", "preparing", "running", "cancelling", "finished"] },
  ] as Array<{ case: string; over: Over; cancel: boolean; phases: string[] }>)("$case", async ({ over, cancel, phases }) => {
    const engineSaw: Array<boolean | undefined> = [];
    const seen = await phasesOf("currentDocument", async (controls, runs) => {
      const inner = over.startPublish;
      const startPublish: RunEngine["startPublish"] | undefined = inner && (async (start) => {
        if (cancel) runs.send({ type: "cancel" });
        engineSaw.push(start.cancelRequested?.());
        return inner(start);
      });
      const { parts } = harness({ ...over, ...(startPublish ? { startPublish } : {}) });
      return end(await publishCurrentDocument({ ...parts, run: controls }));
    });
    expect(seen).toEqual(phases);
    // The engine stops at the controller's request.
    if (over.startPublish) expect(engineSaw).toEqual([cancel]);
  });
});
