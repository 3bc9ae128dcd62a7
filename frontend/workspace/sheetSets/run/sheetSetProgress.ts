// The sheet-set run's progress as the Plot service reports it over the hub: the dialog's
// percent, phase, current file and log, and each document's status in the history.
import { translate } from "../../../frame/messages/translate";
import type { LocaleCode } from "../../../frame/messages/locale";
import type { PublishHistoryRecorder, PublishHistoryTask } from "../../history/historyRecords";
import type { PublishProgressActions } from "../../progress/publishProgressStore";
import {
  documentStatusOnProgress,
  progressBatch,
  progressFileName,
  progressLogLine,
  progressOutputName,
  progressPercentOf,
  type SheetSetPublishProgress,
} from "./runRules";

export const LOG_LIMIT = 200;

export interface SheetSetProgressDeps {
  locale: LocaleCode;
  progress: PublishProgressActions;
}

/** The run the reports belong to: its token, its history record, and whether it has ended. */
export interface SheetSetRunRecord {
  token: string;
  task: PublishHistoryTask;
  recorder: PublishHistoryRecorder;
  ended(): boolean;
}

export const t = (d: Pick<SheetSetProgressDeps, "locale">, key: string, values?: Record<string, string | number>) =>
  translate(d.locale, "common", key as never, values);

export function appendLogs(d: Pick<SheetSetProgressDeps, "progress">, lines: string[]): void {
  if (lines.length === 0) return;
  d.progress.setProgressLogs((logs) => [...logs, ...lines].slice(-LOG_LIMIT));
}

export function applySheetSetProgress(d: SheetSetProgressDeps, run: SheetSetRunRecord, r: SheetSetPublishProgress): void {
  if (run.ended() || !r || r.progressToken !== run.token) return;
  const k = Number(r.sourceIndex);
  const document = k > 0 ? run.task.documents[k - 1] : undefined;
  if (document) {
    const next = documentStatusOnProgress(document.status, r);
    if (next && next !== document.status && (r.phase === "source_completed" || document.status === "not_started")) {
      void run.recorder.updateDocument(document.id, { status: next });
    }
  }
  const p = progressPercentOf(r);
  d.progress.setProgressPercent((old) => Math.max(old, p));
  if (r.phase !== "printing_layout" && r.phase !== "layout_completed") d.progress.setCurrentDwgPercent((old) => Math.max(old, p));
  const phaseText = phaseLabel(d, r.phase);
  if (phaseText) d.progress.setProgressStatus(phaseText);
  const batch = progressBatch(r);
  if (batch) {
    d.progress.setPublishBatchTotal(batch.total);
    d.progress.setPublishFrameTotal(batch.total);
    d.progress.setPublishBatchIndex(batch.index);
  }
  const fileName = progressFileName(r);
  if (fileName) d.progress.setCurrentPublishFileName(fileName);
  const line = logLineText(d, r);
  if ((r.phase === "printing_layout" || r.phase === "layout_completed") && batch) {
    const completed = Math.max(0, Math.min(batch.total, Number(r.completedLayouts) || 0));
    d.progress.setActivePublishItem({
      index: r.phase === "printing_layout" ? Math.min(batch.total, completed + 1) : completed,
      total: batch.total,
      completed,
      documentName: fileName,
      outputName: progressOutputName(r),
      percent: p,
      logLine: line,
    });
  } else {
    d.progress.clearActivePublishItem();
    if (line) appendLogs(d, [line]);
  }
}

const phaseKeys: Readonly<Record<string, string>> = {
  reading_dst: "sheetsetHistory.readingDst",
  planning_output: "sheetsetHistory.planning",
  waiting_for_cad: "sheetsetHistory.waitingCad",
  opening_dwg: "sheetsetHistory.openingDwg",
  printing_layout: "sheetsetHistory.printing",
  layout_completed: "sheetsetHistory.layoutCompleted",
  merging: "sheetsetHistory.merging",
  finalizing: "sheetsetHistory.finalizing",
  cleanup: "sheetsetHistory.cleanup",
  source_completed: "sheetsetHistory.sourceCompleted",
  completed: "sheetsetHistory.completed",
};

export function phaseLabel(d: Pick<SheetSetProgressDeps, "locale">, phase: string): string {
  const key = phaseKeys[phase];
  return key ? t(d, key) : "";
}

function logLineText(d: Pick<SheetSetProgressDeps, "locale">, r: SheetSetPublishProgress): string {
  const line = progressLogLine(r);
  if (!line) return "";
  switch (line.key) {
    case "openingDwg":
      return t(d, "publishProgress.openingDwg", line.values);
    case "printing":
      return t(d, "publishProgress.printing", line.values);
    case "processed":
      return t(d, "publishProgress.processed", {
        ...line.values,
        result: t(d, line.values.completed ? "publishProgress.created" : "publishProgress.failed"),
      });
    default:
      return phaseLabel(d, String(line.values.phase));
  }
}
