// The publish of the current-document page: check that the CAD client still has the
// recognised drawing open, build the run's options, record the run in the history and
// hand the frames to the print engine. The CAD client, the engine, the history, the screen
// and the clock are the window's collaborators, passed in.
import { builtInRuleText, pickNamingRule } from "../../naming";
import { errorText } from "../../frame/lib/errorText";
import type { PaperRecord } from "../../plot/types";
import { PAPER_FOLLOW, STYLE_FOLLOW } from "../overrides/publishOverrideStore";
import { framePaper } from "../engine/papers";
import type { RunControls } from "../engine/runController";
import type { RunClock, RunEngine, RunHistory, RunScreen } from "../engine/runParts";
import { UnmatchedPaperError, type PublishOverrides } from "../engine/types";
import type { NamingRule, OutputMode } from "../preferences/namingRule";
import type { RecognizedSheet, SheetStatus } from "../recognition/recognizedSheet";
import type { ResultsInfo } from "../mainWindow/slices/resultsSlice";
import { fileNameOf, isSameDocument } from "./currentDocumentRules";
import { cdText } from "./texts";

export interface OverrideSources {
  styleOverride: string;
  paperOverride: string;
  prefs: {
    styleVal: string;
    customOutputPath: string;
    namingRulesPool: NamingRule[];
    activeNamingRuleId: string;
    defaultModelRuleId: string;
    outputMode: OutputMode;
  };
  window: { styleVal: string; customOutputPath: string };
  lang: string;
}

export interface BuiltOverrides {
  overrides: PublishOverrides;
  rule: NamingRule;
  outputMode: OutputMode;
}

/** The run's options from the override store and the print preferences; throws the reason it cannot publish. */
export function buildPublishOverrides(src: OverrideSources): BuiltOverrides {
  const overrides: PublishOverrides = {};
  const style = src.styleOverride !== STYLE_FOLLOW ? src.styleOverride : src.prefs.styleVal || src.window.styleVal;
  if (style) overrides.effectiveStyle = style;
  if (src.paperOverride !== PAPER_FOLLOW && src.paperOverride) overrides.effectivePaper = src.paperOverride;
  const mode = src.prefs.outputMode;
  const activeId = src.prefs.activeNamingRuleId || src.prefs.defaultModelRuleId;
  // The rule the user chose counts even when it lacks the mode's formula, so the refusal
  // names the real reason instead of publishing under another rule.
  const chosen = src.prefs.namingRulesPool.find((r) => r.id === activeId && r.publishTarget !== "sheetset");
  const rule = chosen ?? pickNamingRule(src.prefs.namingRulesPool, mode, activeId, "model");
  if (!rule) throw new Error(cdText("noTemplate", src.lang));
  const outputDirectory = src.prefs.customOutputPath || src.window.customOutputPath;
  if (outputDirectory) overrides.outputDirectory = outputDirectory;
  if (mode === "merge") {
    if (!rule.mergeFormula?.trim()) throw new Error(cdText("noMergeFormula", src.lang));
    overrides.mergeTemplate = {
      mergePathFormula: rule.mergePathFormula ?? "",
      mergeFileFormula: rule.mergeFormula,
      mergeLabelFormula: rule.mergeLabelFormula ?? "",
    };
  } else {
    if (!rule.formula?.trim()) throw new Error(cdText("noSingleFormula", src.lang));
    overrides.singleTemplate = { singlePathFormula: rule.pathFormula ?? "", singleFileFormula: rule.formula };
  }
  return { overrides, rule, outputMode: mode };
}

/** The publish's settings, read once when it starts. */
export interface CurrentDocumentSettings {
  clientId: string;
  lang: string;
  locale: string;
  /** The recognised drawing's path and title. */
  recognizedPath: string;
  dwgTitle: string;
  sheets: readonly RecognizedSheet[];
  paperList: readonly PaperRecord[];
  deviceVal: string;
  styleVal: string;
  customOutputPath: string;
  overrideSources: Omit<OverrideSources, "lang">;
}

/** What the publish asks of the CAD client before it starts. */
export interface CurrentDocumentCad {
  /** The path of the drawing active in the CAD program now. */
  activeDrawingPath(clientId: string): Promise<string>;
}

/** What the publish shows: the rows' statuses, the mismatch dialog, the progress and the results. */
export interface CurrentDocumentScreen extends RunScreen {
  setSheetStatus(id: string, status: Exclude<SheetStatus, "pending">): void;
  setDocumentMismatch(m: { extractedName: string; activeName: string }): void;
  beginProgress(fields: Record<string, unknown>): void;
  appendProgressFailure(line: string, status: string): void;
  /** Ends the shown progress in failure or cancellation. */
  endProgress(outcome: "failed" | "cancelled"): void;
  deselectAll(): void;
  revealResults(info: ResultsInfo): void;
}

export interface CurrentDocumentRunParts {
  settings: CurrentDocumentSettings;
  cad: CurrentDocumentCad;
  engine: RunEngine;
  history: RunHistory;
  screen: CurrentDocumentScreen;
  clock: RunClock;
  run: RunControls;
}

export type CurrentDocumentOutcome = "refused" | "mismatch" | "failed" | "cancelled" | "published";

const isAbort = (e: unknown) => e instanceof Error && e.name === "AbortError";

/** Runs one publish of the current-document page; every refusal ends in a toast, never a throw. */
export async function publishCurrentDocument(parts: CurrentDocumentRunParts): Promise<CurrentDocumentOutcome> {
  const { settings: d, screen, clock, run } = parts;
  if (!d.clientId || !d.recognizedPath) {
    screen.toast("warning", cdText("cannotVerify", d.lang));
    return "refused";
  }
  let activePath: string;
  try {
    activePath = (await parts.cad.activeDrawingPath(d.clientId)).trim();
  } catch (e) {
    console.error("[currentDocument] the active drawing could not be read", e);
    screen.toast("warning", cdText("activeNotVerified", d.lang));
    return "refused";
  }
  if (!isSameDocument(d.recognizedPath, activePath)) {
    screen.setDocumentMismatch({ extractedName: fileNameOf(d.recognizedPath), activeName: fileNameOf(activePath) });
    return "mismatch";
  }

  const selected = d.sheets.filter((r) => r.selected);
  const frames = selected.length > 0 ? selected : [...d.sheets];
  if (frames.length === 0) {
    screen.toast("warning", cdText("noSheets", d.lang));
    return "refused";
  }

  screen.closeAdvancedPanel();
  screen.hideResultsToast();
  let built: BuiltOverrides;
  try {
    built = buildPublishOverrides({ ...d.overrideSources, lang: d.lang });
  } catch (e) {
    screen.toast("error", cdText("printFailed", d.lang, { detail: errorText(e) }));
    return "refused";
  }
  const { overrides, rule } = built;
  const paperFollows = d.overrideSources.paperOverride === PAPER_FOLLOW;
  if (paperFollows) {
    const unresolved = frames.filter((row) => !framePaper(row, d.paperList)).length;
    if (unresolved > 0) {
      screen.toast("warning", cdText("unmatchedNotStarted", d.lang, { count: unresolved }));
      return "refused";
    }
  }

  // Without an output folder the names would resolve from the file system's root.
  const root = overrides.outputDirectory || d.customOutputPath;
  if (root.trim() === "") {
    screen.toast("warning", cdText("noOutputFolder", d.lang));
    return "refused";
  }
  // The checks passed: the publish prepares its history task before the first frame goes out.
  run.preparing();
  const taskId = parts.history.taskId();
  const merge = !!overrides.mergeTemplate;
  const documentId = `${taskId}-dwg-1`;
  const recorder = parts.history.recorder({
    id: taskId,
    clientId: d.clientId,
    taskKind: "current_document",
    status: "running",
    startedAt: clock.now().toISOString(),
    completedAt: null,
    outputRoot: root,
    openTarget: root,
    printer: d.deviceVal,
    outputMode: merge ? "merge" : "single",
    styleStrategy: d.overrideSources.styleOverride === STYLE_FOLLOW ? "follow_system" : "override",
    styleValue: overrides.effectiveStyle || d.styleVal,
    paperStrategy: paperFollows ? "follow_match" : "override",
    paperValue: overrides.effectivePaper ?? "",
    namingTemplateId: rule.id,
    namingTemplateName: builtInRuleText(rule, d.locale).name,
    pathExpression: (merge ? rule.mergePathFormula : rule.pathFormula) ?? "",
    fileExpression: (merge ? rule.mergeFormula : rule.formula) ?? "",
    pageExpression: merge ? (rule.mergeLabelFormula ?? "") : "",
    totalDocuments: 1,
    totalFrames: frames.length,
    successCount: 0,
    failureCount: 0,
    cancelledCount: 0,
    historySaveWarning: false,
    isLegacy: false,
    documents: [
      {
        id: documentId,
        ordinal: 0,
        dwgName: d.dwgTitle,
        dwgPath: d.recognizedPath,
        status: "running",
        frameTotal: frames.length,
        successCount: 0,
        failureCount: 0,
        cancelledCount: 0,
        artifacts: [],
        errorMessage: "",
      },
    ],
  });
  await recorder.create();
  const task = recorder.task;

  overrides.onPlanReady = async (plan) => {
    task.outputRoot = plan.outputRoot;
    task.openTarget = plan.openTarget;
    await recorder.updateDocument(documentId, { artifacts: plan.artifacts });
    await recorder.update();
  };

  run.printing();
  screen.beginProgress({
    progressPercent: 0,
    currentPublishFileName: d.dwgTitle,
    isPublishBatch: false,
    publishFrameIndex: 0,
    publishFrameTotal: frames.length,
  });

  try {
    const result = await parts.engine.startPublish({
      rows: frames,
      paperList: d.paperList,
      sourceDwgPath: d.recognizedPath,
      overrides,
      onSheetStatus: screen.setSheetStatus,
      cancelRequested: run.cancelRequested,
    });
    const cancelledCount = result.cancelled ? result.totalCount - result.successCount - result.failCount : 0;
    const status = result.cancelled
      ? "cancelled"
      : result.failCount > 0
        ? result.successCount > 0
          ? "partial"
          : "failed"
        : "success";
    const counts = { successCount: result.successCount, failureCount: result.failCount, cancelledCount };
    const doc = task.documents[0]!;
    Object.assign(doc, counts, { status, artifacts: result.artifacts, errorMessage: result.interruption ?? "" });
    await recorder.finish({ status, outputRoot: result.outputRoot, openTarget: result.openTarget, ...counts });
    if (!result.cancelled) screen.deselectAll();
    screen.revealResults({
      totalCount: result.totalCount,
      successCount: result.successCount,
      timestamp: clock.localTime(d.locale),
      outputPath: result.openTarget,
      device: d.deviceVal,
      historyTask: { ...task, documents: task.documents.map((x) => ({ ...x })) } as unknown as Record<string, unknown>,
      status: result.failCount > 0 ? "warning" : "success",
    });
    return result.cancelled ? "cancelled" : "published";
  } catch (e) {
    const cancelled = run.cancelRequested() || isAbort(e);
    const status = cancelled ? "cancelled" : "failed";
    const counts = {
      successCount: 0,
      failureCount: cancelled ? 0 : frames.length,
      cancelledCount: cancelled ? frames.length : 0,
    };
    Object.assign(task.documents[0]!, counts, { status, errorMessage: errorText(e) });
    await recorder.finish({ status, ...counts });
    screen.endProgress(status);
    if (cancelled) return "cancelled";
    if (e instanceof UnmatchedPaperError) {
      screen.toast("warning", cdText("unmatched", d.lang, { count: e.count }));
      return "failed";
    }
    screen.toast("error", cdText("printFailed", d.lang, { detail: errorText(e) }));
    screen.appendProgressFailure(errorText(e), errorText(e));
    return "failed";
  }
}
