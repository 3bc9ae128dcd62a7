// The history task of a sheet-set run, one document per source, and how it ends: with the
// Plot service's answer, or with a failure or cancellation before that answer came.
import { errorText } from "../../../frame/lib/errorText";
import { builtInRuleText } from "../../../naming";
import type { RunEnd } from "../../engine/runController";
import type { PublishHistoryDocument, PublishHistoryRecorder, PublishHistoryTask } from "../../history/historyRecords";
import type { ResultsInfo } from "../../mainWindow/slices/resultsSlice";
import { INHERIT_LAYOUT } from "../sheetSetPlotSettingsStore";
import {
  resultsOutputPath,
  sheetSetArtifacts,
  summarizeSheetSetDocument,
  summarizeSheetSetTask,
  type SheetSetPublishResult,
} from "./runRules";
import type { SheetSetOutput, SheetSetPlan } from "./sheetSetChecks";
import type { SheetSetRunParts } from "./sheetSetParts";
import { appendLogs, t } from "./sheetSetProgress";

export const RESULTS_TOAST_HIDE_MS = 10_000;

/** What the run keeps between its start and its record's end. */
export interface SheetSetRunState {
  plan: SheetSetPlan;
  recorder: PublishHistoryRecorder;
  task: PublishHistoryTask;
  total: number;
  startedAt: number;
  overridePrinter: boolean;
}

/** The run's history record, with one document per source, before anything is published. */
export function newSheetSetRecorder(
  { settings: d, history }: Pick<SheetSetRunParts, "settings" | "history">,
  plan: SheetSetPlan,
  token: string,
  startedAt: number,
  total: number,
  output: SheetSetOutput,
): PublishHistoryRecorder {
  const { clientId, candidates, sources, rule } = plan;
  const documents: PublishHistoryDocument[] = candidates.map((c, index) => ({
    id: `${token}-source-${index + 1}`,
    ordinal: index,
    dwgName: c.card.name,
    dwgPath: c.card.dstPath || c.card.dwgPath || "",
    status: "not_started",
    frameTotal: c.selectedCount,
    successCount: 0,
    failureCount: 0,
    cancelledCount: 0,
    artifacts: [],
    errorMessage: "",
  }));
  const overridePrinter = d.plot.printer !== INHERIT_LAYOUT;
  return history.recorder({
    id: token,
    clientId,
    taskKind: "sheetset",
    status: "running",
    startedAt: new Date(startedAt).toISOString(),
    completedAt: null,
    outputRoot: d.outputFolder,
    openTarget: d.outputFolder,
    printer: overridePrinter ? d.plot.printer : "follow_layout",
    outputMode: d.plot.outputMode,
    styleStrategy: d.plot.style !== INHERIT_LAYOUT ? "override" : "follow_system",
    styleValue: d.plot.style !== INHERIT_LAYOUT ? d.plot.style : "",
    paperStrategy: overridePrinter ? "override" : "follow_match",
    paperValue: overridePrinter ? d.plot.paper : "",
    namingTemplateId: rule?.id ?? "",
    namingTemplateName: rule ? builtInRuleText(rule, d.locale).name : t(d, "sheetsetDwg.namingRuleLabel"),
    pathExpression: output.pathExpression,
    fileExpression: output.fileExpression,
    pageExpression: output.pageExpression,
    totalDocuments: sources.length,
    totalFrames: total,
    successCount: 0,
    failureCount: 0,
    cancelledCount: 0,
    historySaveWarning: false,
    isLegacy: false,
    documents,
  });
}

/** Records and shows the Plot service's answer to the run. */
export async function recordSheetSetResult(parts: SheetSetRunParts, run: SheetSetRunState, result: SheetSetPublishResult): Promise<RunEnd> {
  const { settings: d, screen } = parts;
  const { progress } = screen;
  const shown = { locale: d.locale, progress };
  const { recorder, task, total, startedAt, overridePrinter } = run;
  progress.setProgressPercent(100);
  progress.setCurrentDwgPercent(100);
  progress.setProgressStatus(
    t(d, result.status === "failed" ? "publishProgress.publishFailed" : result.status === "cancelled" ? "publishProgress.publishCancelled" : "publishProgress.publishComplete"),
  );
  if (result.status === "failed" || result.status === "cancelled") progress.endProgress(result.status);
  const groups = Array.isArray(result.groups) ? result.groups : [];
  const items = groups.filter((g) => g.status !== "cancelled").flatMap((g) => g.items);
  if (items.length > 0) parts.service.report(items, startedAt);

  for (let i = 0; i < task.documents.length; i += 1) {
    const document = task.documents[i]!;
    const own = groups.filter((g) => g.sourceIndex === i + 1);
    const summary = summarizeSheetSetDocument(own, document.frameTotal, result.status);
    await recorder.updateDocument(document.id, { ...summary, artifacts: sheetSetArtifacts(document.id, own, overridePrinter ? d.plot.paper : "") });
  }
  const taskSummary = summarizeSheetSetTask(task.documents, result.status);
  await recorder.finish({ ...taskSummary, openTarget: d.outputFolder });

  const lines = groups.flatMap((g) => g.items).map((item) => `${item.layoutName}: ${item.status === "completed" ? t(d, "publishProgress.created") : item.message ?? ""}`);
  appendLogs(shown, [...lines, t(d, "publishProgress.cleanupCompleted")]);

  screen.revealResults(
    {
      totalCount: total,
      successCount: taskSummary.successCount,
      timestamp: parts.clock.localTime(d.locale),
      outputPath: resultsOutputPath(result, d.outputFolder),
      device: overridePrinter ? d.plot.printer : t(d, "publishProgress.followLayout"),
      historyTask: task as unknown as ResultsInfo["historyTask"],
      status: task.status === "success" ? "success" : "warning",
    },
    result.status === "cancelled" ? null : RESULTS_TOAST_HIDE_MS,
  );
  if (result.status === "cancelled") screen.toast("info", t(d, "publishProgress.sheetsetCancelled"));
  return result.status === "failed" ? "failed" : "finished";
}

/** Records a run that failed or was cancelled before the Plot service answered. */
export async function recordSheetSetFailure(parts: SheetSetRunParts, run: SheetSetRunState, e: unknown): Promise<RunEnd> {
  const { settings: d, screen } = parts;
  const { recorder, task, total } = run;
  const detail = errorText(e);
  const cancelled = parts.run.cancelRequested();
  for (const document of task.documents) {
    if (document.status !== "not_started" && document.status !== "running") continue;
    await recorder.updateDocument(document.id, {
      status: cancelled ? "cancelled" : "failed",
      ...(cancelled ? { cancelledCount: document.frameTotal } : { failureCount: document.frameTotal }),
      errorMessage: detail,
    });
  }
  await recorder.finish({
    status: cancelled ? "cancelled" : "failed",
    ...(cancelled ? { cancelledCount: total } : { failureCount: total }),
  });
  screen.progress.setProgressStatus(t(d, cancelled ? "publishProgress.publishCancelled" : "publishProgress.publishFailed"));
  appendLogs({ progress: screen.progress }, [t(d, "publishProgress.error", { detail })]);
  screen.progress.endProgress(cancelled ? "cancelled" : "failed");
  if (cancelled) screen.toast("info", t(d, "publishProgress.sheetsetCancelled"));
  else screen.toast("warning", t(d, "publishProgress.sheetsetFailed", { detail }));
  return cancelled ? "finished" : "failed";
}
