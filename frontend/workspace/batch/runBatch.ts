// One run of the multi-drawing batch: for each queued drawing, open it in the CAD client,
// repair its fonts, recognise and match its frames, publish them through the print engine
// and close it again when the batch opened it, recorded as one "multi_dwg" history task.
// Requests, stores, waits and the clock are passed in.
import { builtInRuleText } from "../../naming";
import { errorText } from "../../frame/lib/errorText";
import type { AnalyzedFrame, PaperMatch, PaperRecord } from "../../plot/types";
import type { PublishOverrides, PublishPlan, PublishRunResult } from "../engine/types";
import type { PublishHistoryRecorder, PublishHistoryTask } from "../history/historyRecords";
import { PAPER_FOLLOW, STYLE_FOLLOW } from "../overrides/publishOverrideStore";
import type { PublishProgressActions } from "../progress/publishProgressStore";
import type { ResultsInfo } from "../mainWindow/slices/resultsSlice";
import type { NamingRule, OutputMode } from "../preferences/namingRule";
import { buildRecognizedSheets, type RecognizedSheet } from "../recognition/recognizedSheet";
import type { QueueEntry, QueueStatus } from "./batchQueue";
import {
  baseNameOf,
  batchOpenTarget,
  batchTaskOutcome,
  drawingDocumentStatus,
  extractHasFrames,
  openedByBatch,
  openReplyFailed,
} from "./batchRules";

export const BATCH_CANCELLED = "Batch publish cancelled.";
export const OPEN_SETTLE_MS = 1000;
export const FONT_FIX_SETTLE_MS = 500;

export interface BatchCad {
  openDwg(path: string): Promise<string>;
  fixMissingFonts(): Promise<string>;
  extract(): Promise<string>;
  closeDwg(): Promise<string>;
  analyzeFrames(raw: string): Promise<AnalyzedFrame[]>;
  matchPapers(papers: readonly PaperRecord[], frames: readonly AnalyzedFrame[], printer: string): Promise<PaperMatch[]>;
}

export interface BatchBuiltOverrides {
  overrides: PublishOverrides;
  rule: NamingRule;
  outputMode: OutputMode;
}

export type BatchTextKey =
  | "noClient"
  | "noDrawings"
  | "noOutputFolder"
  | "printing"
  | "completed"
  | "noFrames"
  | "fontFixSkipped"
  | "closeDwgFailed"
  | "batchCancelled"
  | "batchFailed";

export interface BatchRunDeps {
  clientId: string;
  locale: string;
  queue: readonly QueueEntry[];
  drawings: readonly QueueEntry[];
  /** The run's options; throws the reason the batch cannot start. */
  buildOverrides(): BatchBuiltOverrides;
  styleOverride: string;
  paperOverride: string;
  /** The print defaults the history task records beside the overrides. */
  deviceVal: string;
  styleVal: string;
  customOutputPath: string;
  printer: string;
  fallbackPaper: string | undefined;
  papers: readonly PaperRecord[];
  cad: BatchCad;
  startPublish(
    rows: readonly RecognizedSheet[],
    paperList: readonly PaperRecord[],
    sourceDwgPath: string,
    overrides: PublishOverrides,
  ): Promise<PublishRunResult>;
  recorder(task: PublishHistoryTask): PublishHistoryRecorder;
  progress: Pick<
    PublishProgressActions,
    | "beginProgress"
    | "setProgressPercent"
    | "setProgressStatus"
    | "setProgressLogs"
    | "setPublishBatchIndex"
    | "setCurrentPublishFileName"
    | "setCurrentPublishOutputName"
    | "setCurrentDwgPercent"
  >;
  setEntryStatus(id: string, status: QueueStatus): void;
  text(key: BatchTextKey, values?: Record<string, string | number>): string;
  toast(type: "info" | "warning" | "error" | "success", message: string): void;
  cancelRequested(): boolean;
  wait(ms: number): Promise<void>;
  closeAdvancedPanel(): void;
  hideResultsToast(): void;
  setPrintEntryPhase(phase: "preparing" | "printing"): void;
  revealResults(info: BatchResultsInfo): void;
  /** Deselects the whole queue once the batch got past its overrides. */
  deselectAll(): void;
  now(): Date;
  localTime(): string;
  taskId(): string;
}

/** The results the batch hands to the reveal; the history task is the full record. */
export type BatchResultsInfo = Omit<ResultsInfo, "historyTask"> & { historyTask: PublishHistoryTask | null };

export type BatchOutcome = "refused" | "failed" | "cancelled" | "published";

class BatchCancelled extends Error {
  constructor() {
    super(BATCH_CANCELLED);
    this.name = "BatchCancelled";
  }
}

/** The history task of a batch before any drawing is opened. */
export function newBatchTask(d: BatchRunDeps, built: BatchBuiltOverrides, id: string, startedAt: string): PublishHistoryTask {
  const { overrides, rule, outputMode } = built;
  const merge = outputMode === "merge";
  const outputRoot = overrides.outputDirectory || d.customOutputPath;
  return {
    id,
    clientId: d.clientId,
    taskKind: "multi_dwg",
    status: "running",
    startedAt,
    completedAt: null,
    outputRoot,
    openTarget: outputRoot,
    printer: d.deviceVal,
    outputMode: merge ? "merge" : "single",
    styleStrategy: d.styleOverride === STYLE_FOLLOW ? "follow_system" : "override",
    styleValue: overrides.effectiveStyle || d.styleVal,
    paperStrategy: d.paperOverride === PAPER_FOLLOW ? "follow_match" : "override",
    paperValue: overrides.effectivePaper || "",
    namingTemplateId: rule.id,
    namingTemplateName: builtInRuleText(rule, d.locale).name,
    pathExpression: (merge ? rule.mergePathFormula : rule.pathFormula) ?? "",
    fileExpression: (merge ? rule.mergeFormula : rule.formula) ?? "",
    pageExpression: merge ? (rule.mergeLabelFormula ?? "") : "",
    totalDocuments: d.drawings.length,
    totalFrames: 0,
    successCount: 0,
    failureCount: 0,
    cancelledCount: 0,
    historySaveWarning: false,
    isLegacy: false,
    documents: d.drawings.map((entry, i) => ({
      id: `${id}-dwg-${i + 1}`,
      ordinal: i,
      dwgName: entry.name,
      dwgPath: entry.filePath,
      status: "not_started",
      frameTotal: 0,
      successCount: 0,
      failureCount: 0,
      cancelledCount: 0,
      artifacts: [],
      errorMessage: "",
    })),
  };
}

/** Runs one batch; every refusal and failure ends in a toast or the history, never a throw. */
export async function runMultiDrawingBatch(d: BatchRunDeps): Promise<BatchOutcome> {
  if (!d.clientId) {
    d.toast("warning", d.text("noClient"));
    return "refused";
  }
  if (d.drawings.length === 0) {
    d.toast("warning", d.text("noDrawings"));
    return "refused";
  }
  let built: BatchBuiltOverrides;
  try {
    built = d.buildOverrides();
  } catch (e) {
    d.toast("error", d.text("batchFailed", { detail: errorText(e) }));
    return "failed";
  }
  // Without an output folder the names would resolve from the file system's root.
  if ((built.overrides.outputDirectory || d.customOutputPath).trim() === "") {
    d.toast("warning", d.text("noOutputFolder"));
    return "refused";
  }

  let recorder: PublishHistoryRecorder | null = null;
  try {
    recorder = d.recorder(newBatchTask(d, built, d.taskId(), d.now().toISOString()));
    await recorder.create();
    const task = recorder.task;
    const total = d.drawings.length;
    const totals = { successCount: 0, failureCount: 0 };
    const sheetNames: string[] = [];

    d.closeAdvancedPanel();
    d.hideResultsToast();
    d.setPrintEntryPhase("printing");
    d.progress.beginProgress({
      progressStatus: d.text("printing"),
      progressLogs: [],
      currentPublishFileName: d.drawings[0]?.name ?? "",
      isPublishBatch: true,
      publishBatchIndex: total > 0 ? 1 : 0,
      publishBatchTotal: total,
      publishFrameIndex: 0,
      publishFrameTotal: 0,
    });
    const log = (line: string) => d.progress.setProgressLogs((lines) => [...lines, `[${d.localTime()}] ${line}`]);
    const checkCancel = () => {
      if (d.cancelRequested()) throw new BatchCancelled();
    };

    for (let position = 0; position < total && !d.cancelRequested(); position++) {
      const entry = d.drawings[position]!;
      const document = task.documents[position]!;
      d.progress.setPublishBatchIndex(position + 1);
      d.progress.setCurrentPublishFileName(entry.name);
      d.progress.setCurrentPublishOutputName("");
      d.progress.setCurrentDwgPercent(0);
      d.setEntryStatus(entry.id, "printing");
      await recorder.updateDocument(document.id, { status: "running" });

      let opened = false;
      let cancelled = false;
      let failed = false;
      let drawingSuccesses = 0;
      let drawingFailures = 0;
      let drawingCancelled = 0;
      let errorMessage = "";
      try {
        checkCancel();
        const reply = await d.cad.openDwg(entry.filePath);
        if (openReplyFailed(reply)) throw new Error(reply.trim());
        opened = openedByBatch(reply);
        checkCancel();
        await d.wait(OPEN_SETTLE_MS);
        checkCancel();

        try {
          await d.cad.fixMissingFonts();
          await d.wait(FONT_FIX_SETTLE_MS);
        } catch (e) {
          log(d.text("fontFixSkipped", { name: entry.name, detail: errorText(e) }));
        }
        checkCancel();

        const raw = await d.cad.extract();
        if (!extractHasFrames(raw)) throw new Error(d.text("noFrames"));
        const frames = await d.cad.analyzeFrames(raw);
        if (frames.length === 0) throw new Error(d.text("noFrames"));
        const matches = await d.cad.matchPapers(d.papers, frames, d.printer);
        checkCancel();

        const rows = buildRecognizedSheets(frames, matches, baseNameOf(entry.name), "model");
        await recorder.updateDocument(document.id, { frameTotal: rows.length });
        task.totalFrames += rows.length;
        d.progress.setCurrentPublishOutputName("");

        const storePlan = async (plan: PublishPlan) => {
          task.outputRoot = plan.outputRoot;
          task.openTarget = batchOpenTarget(total, plan);
          await recorder!.updateDocument(document.id, { artifacts: plan.artifacts });
        };
        const result = await d.startPublish(rows, d.papers, entry.filePath, {
          ...built.overrides,
          fallbackPaper: d.fallbackPaper,
          documentBaseName: baseNameOf(entry.name),
          onPlanReady: storePlan,
        });
        totals.successCount += result.successCount;
        totals.failureCount += result.failCount;
        sheetNames.push(...result.sheetNames);
        drawingSuccesses = result.successCount;
        drawingFailures = result.failCount;
        failed = result.failCount > 0;
        cancelled = result.cancelled;
        drawingCancelled = result.cancelled ? Math.max(0, result.totalCount - result.successCount - result.failCount) : 0;
        task.outputRoot = result.outputRoot || task.outputRoot;
        task.openTarget = batchOpenTarget(total, result) || task.openTarget;
        await recorder.updateDocument(document.id, { artifacts: result.artifacts });
      } catch (e) {
        if (e instanceof BatchCancelled || (e instanceof Error && e.name === "AbortError")) {
          cancelled = true;
        } else {
          failed = true;
          totals.failureCount += 1;
          drawingFailures = Math.max(drawingFailures, 1);
          errorMessage = errorText(e);
          log(`${entry.name}: ${errorMessage}`);
        }
      }

      if (opened) {
        try {
          await d.cad.closeDwg();
        } catch (e) {
          log(d.text("closeDwgFailed", { name: entry.name, detail: errorText(e) }));
        }
      }

      d.setEntryStatus(entry.id, cancelled ? "cancelled" : failed ? "failed" : "printed");
      await recorder.updateDocument(document.id, {
        status: drawingDocumentStatus({ cancelled, failed, successCount: drawingSuccesses }),
        successCount: drawingSuccesses,
        failureCount: drawingFailures,
        cancelledCount: drawingCancelled,
        errorMessage,
      });
      if (cancelled) break;
      d.progress.setProgressPercent(Math.round(((position + 1) / total) * 100));
      d.progress.setProgressStatus(`${position + 1}/${total}`);
    }

    const wasCancelled = d.cancelRequested();
    const outcome = batchTaskOutcome(task.documents, totals, wasCancelled);
    await recorder.finish({ ...outcome, completedAt: d.now().toISOString() });

    if (wasCancelled) {
      d.progress.setProgressStatus(d.text("batchCancelled"));
      return "cancelled";
    }
    d.progress.setProgressPercent(100);
    d.progress.setProgressStatus(d.text("completed", { success: totals.successCount, failed: totals.failureCount }));
    d.revealResults({
      totalCount: totals.successCount + totals.failureCount,
      successCount: totals.successCount,
      timestamp: d.localTime(),
      outputPath: task.openTarget,
      device: d.printer,
      historyTask: recorder.task,
      status: totals.failureCount > 0 ? "warning" : "success",
    });
    return "published";
  } catch (e) {
    const cancelled = d.cancelRequested();
    if (recorder) await recorder.finish({ status: cancelled ? "cancelled" : "failed", completedAt: d.now().toISOString() });
    d.toast("error", d.text("batchFailed", { detail: errorText(e) }));
    return cancelled ? "cancelled" : "failed";
  } finally {
    d.deselectAll();
  }
}
