// The decisions of one batch run: CAD replies, the printer and paper for matching, the
// folder to open, and the counts and statuses of the history records. Pure.
import type { PaperRecord } from "../../plot/types";
import type { HistoryDocumentStatus, HistoryTaskStatus, PublishHistoryDocument } from "../history/historyRecords";

/** An open reply that starts with "Error:" fails the drawing. */
export const openReplyFailed = (reply: string): boolean => reply.trim().startsWith("Error:");

/**
 * Only a drawing the batch opened itself ("OPENED:") is closed again: one that was already
 * open ("ALREADY_CURRENT:", "SWITCHED:") may hold the user's unsaved edits.
 */
export const openedByBatch = (reply: string): boolean => reply.trim().startsWith("OPENED:");

/** An extract reply that is empty, "0", "None" or an error holds no frames. */
export function extractHasFrames(reply: string): boolean {
  const text = reply.trim();
  return !(text === "" || text === "0" || text === "None" || text.startsWith("Error:"));
}

/** The drawing name without its last extension. */
export const baseNameOf = (name: string): string => name.replace(/\.[^./\\]*$/, "");

export function matchingPrinter(preferences: string, loaderSelected: string, deviceVal: string): string {
  return preferences || loaderSelected || deviceVal || "DWG To PDF.pc3";
}

/**
 * The canonical name of the paper the preferences name (by canonical or locale name), else
 * of the loader's selected paper; none when no entry matches.
 */
export function fallbackPaperOf(papers: readonly PaperRecord[], preferencesPaper: string, loaderPaper: string): string | undefined {
  const find = (name: string) => (name ? papers.find((p) => p.canonicalName === name || p.localeName === name) : undefined);
  return (find(preferencesPaper) ?? find(loaderPaper))?.canonicalName;
}

/** A batch of one drawing opens that drawing's output folder, a larger one the output root. */
export function batchOpenTarget(drawingCount: number, run: { openTarget: string; outputRoot: string }): string {
  return drawingCount === 1 ? run.openTarget || run.outputRoot : run.outputRoot || run.openTarget;
}

export interface DrawingOutcome {
  cancelled: boolean;
  failed: boolean;
  successCount: number;
}

export function drawingDocumentStatus(o: DrawingOutcome): HistoryDocumentStatus {
  if (o.cancelled) return "cancelled";
  if (o.failed) return o.successCount > 0 ? "partial" : "failed";
  return "success";
}

export interface BatchTotals {
  successCount: number;
  failureCount: number;
}

/** The finished task's counts: the batch totals, and every document cancelled or never started. */
export function batchTaskOutcome(
  documents: readonly Pick<PublishHistoryDocument, "status">[],
  totals: BatchTotals,
  cancelRequested: boolean,
): { status: HistoryTaskStatus; successCount: number; failureCount: number; cancelledCount: number } {
  const cancelledCount = documents.filter((d) => d.status === "cancelled" || d.status === "not_started").length;
  const status: HistoryTaskStatus = cancelRequested
    ? "cancelled"
    : totals.failureCount === 0
      ? "success"
      : totals.successCount > 0
        ? "partial"
        : "failed";
  return { status, successCount: totals.successCount, failureCount: totals.failureCount, cancelledCount };
}
