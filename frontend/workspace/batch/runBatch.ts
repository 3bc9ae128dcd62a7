// One run of the multi-drawing batch: for each queued drawing, open it in the CAD client,
// repair its fonts, recognise and match its frames, publish them through the print engine
// and close it again when the batch opened it, recorded as one "multi_dwg" history task.
import { errorText } from "../../frame/lib/errorText";
import type { PublishPlan } from "../engine/types";
import { OutputPathClaims } from "../engine/uniquePaths";
import type { PublishHistoryRecorder } from "../history/historyRecords";
import { buildRecognizedSheets } from "../recognition/recognizedSheet";
import type { QueueEntry } from "./batchQueue";
import type { BatchBuiltOverrides, BatchRunParts } from "./batchParts";
import {
  baseNameOf,
  batchOpenTarget,
  batchTaskOutcome,
  drawingDocumentStatus,
  extractHasFrames,
  openedByBatch,
  openReplyFailed,
} from "./batchRules";
import { newBatchTask } from "./batchTask";

export const BATCH_CANCELLED = "Batch publish cancelled.";
export const OPEN_SETTLE_MS = 1000;
export const FONT_FIX_SETTLE_MS = 500;

export type BatchOutcome = "refused" | "failed" | "cancelled" | "published";

class BatchCancelled extends Error {
  constructor() {
    super(BATCH_CANCELLED);
    this.name = "BatchCancelled";
  }
}

/** What the whole batch keeps while it walks its drawings. */
interface BatchWalk {
  recorder: PublishHistoryRecorder;
  built: BatchBuiltOverrides;
  totals: { successCount: number; failureCount: number };
  sheetNames: string[];
  /** Drawings are named one request each; the claims keep their files apart across the run. */
  outputClaims: OutputPathClaims;
  log(line: string): void;
}

/** The batch's checks; a refusal is told by a toast and gives its outcome, a pass the options. */
function checkBatch({ settings, screen }: BatchRunParts): BatchBuiltOverrides | "refused" | "failed" {
  if (!settings.clientId) {
    screen.toast("warning", screen.text("noClient"));
    return "refused";
  }
  if (settings.drawings.length === 0) {
    screen.toast("warning", screen.text("noDrawings"));
    return "refused";
  }
  // The papers every frame is matched against come from the drawing open in the CAD program;
  // without one each frame would fail for want of paper.
  if (!settings.documentReady) {
    screen.toast("warning", screen.text("noOpenDrawing"));
    return "refused";
  }
  let built: BatchBuiltOverrides;
  try {
    built = settings.buildOverrides();
  } catch (e) {
    screen.toast("error", screen.text("batchFailed", { detail: errorText(e) }));
    return "failed";
  }
  // Without an output folder the names would resolve from the file system's root.
  if ((built.overrides.outputDirectory || settings.customOutputPath).trim() === "") {
    screen.toast("warning", screen.text("noOutputFolder"));
    return "refused";
  }
  return built;
}

/** Opens, recognises, publishes and closes one drawing; the drawing's document records how it went. */
async function publishDrawing(parts: BatchRunParts, walk: BatchWalk, entry: QueueEntry, position: number): Promise<boolean> {
  const { settings, cad, screen, clock, run } = parts;
  const { recorder, totals, log } = walk;
  const task = recorder.task;
  const total = settings.drawings.length;
  const document = task.documents[position]!;
  screen.progress.setPublishBatchIndex(position + 1);
  screen.progress.setCurrentPublishFileName(entry.name);
  screen.progress.setCurrentPublishOutputName("");
  screen.progress.setCurrentDwgPercent(0);
  screen.setEntryStatus(entry.id, "printing");
  await recorder.updateDocument(document.id, { status: "running" });

  const checkCancel = () => {
    if (run.cancelRequested()) throw new BatchCancelled();
  };
  let opened = false;
  let cancelled = false;
  let failed = false;
  let drawingSuccesses = 0;
  let drawingFailures = 0;
  let drawingCancelled = 0;
  let errorMessage = "";
  try {
    checkCancel();
    const reply = await cad.openDwg(entry.filePath);
    if (openReplyFailed(reply)) throw new Error(reply.trim());
    opened = openedByBatch(reply);
    checkCancel();
    await clock.wait(OPEN_SETTLE_MS);
    checkCancel();

    try {
      await cad.fixMissingFonts();
      await clock.wait(FONT_FIX_SETTLE_MS);
    } catch (e) {
      log(screen.text("fontFixSkipped", { name: entry.name, detail: errorText(e) }));
    }
    checkCancel();

    const raw = await cad.extract();
    if (!extractHasFrames(raw)) throw new Error(screen.text("noFrames"));
    const frames = await cad.analyzeFrames(raw);
    if (frames.length === 0) throw new Error(screen.text("noFrames"));
    const matches = await cad.matchPapers(settings.papers, frames, settings.printer);
    checkCancel();

    const rows = buildRecognizedSheets(frames, matches, baseNameOf(entry.name), "model");
    await recorder.updateDocument(document.id, { frameTotal: rows.length });
    task.totalFrames += rows.length;
    screen.progress.setCurrentPublishOutputName("");

    const storePlan = async (plan: PublishPlan) => {
      task.outputRoot = plan.outputRoot;
      task.openTarget = batchOpenTarget(total, plan);
      await recorder.updateDocument(document.id, { artifacts: plan.artifacts });
    };
    const result = await parts.engine.startPublish({
      rows,
      paperList: settings.papers,
      sourceDwgPath: entry.filePath,
      overrides: {
        ...walk.built.overrides,
        fallbackPaper: settings.fallbackPaper,
        documentBaseName: baseNameOf(entry.name),
        onPlanReady: storePlan,
        outputClaims: walk.outputClaims,
      },
      batchRun: true,
      cancelRequested: run.cancelRequested,
    });
    totals.successCount += result.successCount;
    totals.failureCount += result.failCount;
    walk.sheetNames.push(...result.sheetNames);
    drawingSuccesses = result.successCount;
    drawingFailures = result.failCount;
    failed = result.failCount > 0;
    cancelled = result.cancelled;
    drawingCancelled = result.cancelled ? Math.max(0, result.totalCount - result.successCount - result.failCount) : 0;
    if (result.interruption) {
      errorMessage = result.interruption;
      log(`${entry.name}: ${errorMessage}`);
    }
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
      await cad.closeDwg();
    } catch (e) {
      log(screen.text("closeDwgFailed", { name: entry.name, detail: errorText(e) }));
    }
  }

  screen.setEntryStatus(entry.id, cancelled ? "cancelled" : failed ? "failed" : "printed");
  await recorder.updateDocument(document.id, {
    status: drawingDocumentStatus({ cancelled, failed, successCount: drawingSuccesses }),
    successCount: drawingSuccesses,
    failureCount: drawingFailures,
    cancelledCount: drawingCancelled,
    errorMessage,
  });
  return cancelled;
}

/** Runs one batch; every refusal and failure ends in a toast or the history, never a throw. */
export async function runMultiDrawingBatch(parts: BatchRunParts): Promise<BatchOutcome> {
  const { settings, screen, clock, run } = parts;
  const built = checkBatch(parts);
  if (built === "refused" || built === "failed") return built;
  // The checks passed: the batch prepares its history task before the first drawing opens.
  run.preparing();

  let recorder: PublishHistoryRecorder | null = null;
  try {
    recorder = parts.history.recorder(newBatchTask(settings, built, parts.history.taskId(), clock.now().toISOString()));
    await recorder.create();
    const task = recorder.task;
    const total = settings.drawings.length;
    const walk: BatchWalk = {
      recorder,
      built,
      totals: { successCount: 0, failureCount: 0 },
      sheetNames: [],
      outputClaims: new OutputPathClaims(),
      log: (line) => screen.progress.setProgressLogs((lines) => [...lines, `[${clock.localTime(settings.locale)}] ${line}`]),
    };

    screen.closeAdvancedPanel();
    screen.hideResultsToast();
    run.printing();
    screen.progress.beginProgress({
      progressStatus: screen.text("printing"),
      progressLogs: [],
      currentPublishFileName: settings.drawings[0]?.name ?? "",
      isPublishBatch: true,
      publishBatchIndex: total > 0 ? 1 : 0,
      publishBatchTotal: total,
      publishFrameIndex: 0,
      publishFrameTotal: 0,
    });

    for (let position = 0; position < total && !run.cancelRequested(); position++) {
      if (await publishDrawing(parts, walk, settings.drawings[position]!, position)) break;
      screen.progress.setProgressPercent(Math.round(((position + 1) / total) * 100));
      screen.progress.setProgressStatus(`${position + 1}/${total}`);
    }

    const { totals } = walk;
    const wasCancelled = run.cancelRequested();
    const outcome = batchTaskOutcome(task.documents, totals, wasCancelled);
    await recorder.finish({ ...outcome, completedAt: clock.now().toISOString() });

    if (wasCancelled) {
      screen.progress.setProgressStatus(screen.text("batchCancelled"));
      screen.progress.endProgress("cancelled");
      return "cancelled";
    }
    screen.progress.setProgressPercent(100);
    screen.progress.setProgressStatus(screen.text("completed", { success: totals.successCount, failed: totals.failureCount }));
    screen.revealResults({
      totalCount: totals.successCount + totals.failureCount,
      successCount: totals.successCount,
      timestamp: clock.localTime(settings.locale),
      outputPath: task.openTarget,
      device: settings.printer,
      historyTask: recorder.task,
      status: totals.failureCount > 0 ? "warning" : "success",
    });
    return "published";
  } catch (e) {
    const cancelled = run.cancelRequested();
    if (recorder) await recorder.finish({ status: cancelled ? "cancelled" : "failed", completedAt: clock.now().toISOString() });
    if (recorder) screen.progress.endProgress(cancelled ? "cancelled" : "failed");
    screen.toast("error", screen.text("batchFailed", { detail: errorText(e) }));
    return cancelled ? "cancelled" : "failed";
  } finally {
    screen.deselectAll();
  }
}
