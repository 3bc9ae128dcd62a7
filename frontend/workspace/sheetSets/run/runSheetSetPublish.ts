// One sheet-set publish: the checks, the single POST that runs it at the Plot service, live
// progress from the run's /plotHub group, the history task with one document per source,
// the print-job report and the results. Requests, stores, the hub and the clock are passed in.
import { errorText } from "../../../frame/lib/errorText";
import { translate } from "../../../frame/messages/translate";
import type { LocaleCode } from "../../../frame/messages/locale";
import { builtInRuleText, pickNamingRule } from "../../../naming";
import type { PublishHistoryDocument, PublishHistoryRecorder, PublishHistoryTask } from "../../history/historyRecords";
import type { ResultsInfo } from "../../mainWindow/slices/resultsSlice";
import type { NamingRule } from "../../preferences/namingRule";
import type { PublishProgressActions } from "../../progress/publishProgressStore";
import { isSheetSetPlotComplete, readSheetSetPlotPreset, sheetSetPlotRequest, LAST_CUSTOM_PUBLISH_KEY } from "../sheetSetPlotPreset";
import { INHERIT_LAYOUT, type SheetSetPlotPreset } from "../sheetSetPlotSettingsStore";
import { publishCandidates, sourceItemCount, type PublishCard } from "./publishSources";
import {
  documentStatusOnProgress,
  progressBatch,
  progressFileName,
  progressLogLine,
  progressOutputName,
  progressPercentOf,
  resultsOutputPath,
  sheetSetArtifacts,
  summarizeSheetSetDocument,
  summarizeSheetSetTask,
  type SheetSetPublishProgress,
  type SheetSetPublishResult,
} from "./runRules";
import { runText } from "./texts";

export const GROUP_JOIN_WAIT_MS = 1500;
export const RESULTS_TOAST_HIDE_MS = 10_000;
const LOG_LIMIT = 200;

/** The run under way, held by the main window. */
export interface ActiveSheetSetPublish {
  clientId: string;
  progressToken: string;
  started: boolean;
  cancelRequested: boolean;
}

export interface SheetSetHub {
  readonly isConnected: boolean;
  connect(): Promise<void>;
  on(target: string, handler: (argument: any) => void): () => void;
  invoke(target: string, ...args: unknown[]): void;
}

export interface SheetSetRunDeps {
  lang: string;
  locale: LocaleCode;
  clientId: string | null;
  clientConnected: boolean;
  layoutsReading: boolean;
  cards: readonly PublishCard[];
  plot: SheetSetPlotPreset;
  rules: readonly NamingRule[];
  outputFolder: string;
  openRuleEditor(rule: NamingRule): void;
  setUserPref(key: string, value: string): Promise<void>;
  publish(clientId: string, request: unknown): Promise<SheetSetPublishResult>;
  recorder(task: PublishHistoryTask): PublishHistoryRecorder;
  progress: PublishProgressActions;
  hub: SheetSetHub;
  report(items: SheetSetPublishResult["groups"][number]["items"], startedAt: number): void;
  toast(type: string, message: string): void;
  closeAdvancedPanel(): void;
  hideResultsToast(): void;
  setPrintEntryPhase(phase: "preparing" | "printing"): void;
  /** Holds the run for the cancel path; null clears it. */
  setActive(run: ActiveSheetSetPublish | null): void;
  getActive(): ActiveSheetSetPublish | null;
  /** The main window's cancel flag. */
  cancelFlag(): boolean;
  clearCancelling(): void;
  /**
   * Keeps what the results show; with a time, also the toast shown once the progress dialog
   * closes, which hides itself after that time.
   */
  revealResults(info: ResultsInfo, autoHideMs: number | null): void;
  now(): number;
  localTime(): string;
  uuid?: () => string;
  random(): number;
  wait(ms: number): Promise<void>;
}

const t = (d: Pick<SheetSetRunDeps, "locale">, key: string, values?: Record<string, string | number>) =>
  translate(d.locale, "common", key as never, values);

function appendLogs(d: SheetSetRunDeps, lines: string[]): void {
  if (lines.length === 0) return;
  d.progress.setProgressLogs((logs) => [...logs, ...lines].slice(-LOG_LIMIT));
}

const ruleFormulaFault = (rule: NamingRule | undefined, mode: string) => {
  if (!rule) return true;
  const filled = (v: unknown) => typeof v === "string" && v.trim() !== "";
  return mode === "merge" ? !filled(rule.mergeFormula) || !filled(rule.mergeLabelFormula) : !filled(rule.formula);
};

function outputOf(plot: SheetSetPlotPreset, rule: NamingRule | undefined, root: string) {
  const merge = plot.outputMode === "merge";
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  return {
    mode: plot.outputMode,
    rootPath: root,
    namingTemplateId: rule?.id ?? "",
    pathExpression: rule ? text(merge ? rule.mergePathFormula : rule.pathFormula) : "",
    fileExpression: rule ? text(merge ? rule.mergeFormula : rule.formula) : "",
    pageExpression: rule && merge ? text(rule.mergeLabelFormula) : "",
    rootSheetsAsSingle: merge && !!rule && rule.rootSheetsAsSingle === true,
    singlePathExpression: rule ? text(rule.pathFormula) : "",
    singleFileExpression: rule ? text(rule.formula) : "",
  };
}

/** The sheet-set branch of the main window's start; resolves when the run has ended in any way. */
export async function runSheetSetPublish(d: SheetSetRunDeps): Promise<void> {
  if (d.layoutsReading) {
    d.toast("info", t(d, "sheetsetDwg.busy"));
    return;
  }
  const clientId = d.clientId;
  if (!clientId || !d.clientConnected) {
    d.toast("warning", runText("noClient", d.lang));
    return;
  }
  const candidates = publishCandidates(d.cards);
  if (candidates.length === 0) {
    d.toast("warning", runText("noLayouts", d.lang));
    return;
  }
  if (!isSheetSetPlotComplete(d.plot)) {
    d.toast("warning", runText("plotIncomplete", d.lang));
    return;
  }
  const sources = candidates.map((c) => c.source);
  const named = sources.some((s) => s.kind === "dst" || s.kind === "virtualDwg");
  const rule = named ? pickNamingRule(d.rules, d.plot.outputMode, d.plot.activeNamingRuleId, "sheetset") : undefined;
  if (named && ruleFormulaFault(rule, d.plot.outputMode)) {
    d.toast("warning", runText("ruleIncomplete", d.lang));
    // Only a rule that was refused is worth opening; without one there is nothing to edit.
    if (rule) d.openRuleEditor(rule);
    return;
  }

  void d.setUserPref(LAST_CUSTOM_PUBLISH_KEY, JSON.stringify(readSheetSetPlotPreset(d.plot))).catch(() => {
    console.warn("[SheetSetPublish] Could not persist the last custom publish settings.");
  });

  const total = sources.reduce((n, s) => n + sourceItemCount(s), 0);
  const startedAt = d.now();
  const token = d.uuid ? `sheetset-${d.uuid()}` : `sheetset-${startedAt}-${Array.from({ length: 12 }, () => Math.floor(d.random() * 16).toString(16)).join("")}`;
  d.setActive({ clientId, progressToken: token, started: false, cancelRequested: false });
  d.progress.setIsPublishCancelling(false);

  const output = outputOf(d.plot, rule, d.outputFolder);
  const request = { progressToken: token, sources, plot: sheetSetPlotRequest(d.plot), output };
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
  const recorder = d.recorder({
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
  const task = recorder.task;
  const docOf = (i: number) => task.documents[i];

  let ended = false;
  const subscriptions: Array<() => void> = [];
  const finish = () => {
    ended = true;
    subscriptions.splice(0).forEach((off) => off());
    if (d.hub.isConnected) d.hub.invoke("LeaveTicketGroup", token);
    if (d.getActive()?.progressToken === token) d.setActive(null);
    d.clearCancelling();
  };

  try {
    await recorder.create();
    d.closeAdvancedPanel();
    d.hideResultsToast();
    d.setPrintEntryPhase("printing");
    d.progress.beginProgress({
      progressPercent: 0,
      currentDwgPercent: 0,
      progressStatus: t(d, "publishProgress.publishingStatus"),
      progressLogs: [t(d, "publishProgress.commandLoadDst")],
      currentPublishFileName: "",
      currentPublishOutputName: "",
      isPublishBatch: true,
      publishBatchIndex: total === 0 ? 0 : 1,
      publishBatchTotal: total,
      publishFrameTotal: total,
      publishFrameIndex: 0,
      isPublishCancelling: false,
    });

    subscriptions.push(d.hub.on("SheetSetPublishProgress", (r: SheetSetPublishProgress) => onProgress(r)));
    try {
      if (!d.hub.isConnected) await d.hub.connect();
      let joined: () => void = () => {};
      const joinedOrTimeout = new Promise<void>((resolve) => {
        joined = resolve;
      });
      const offJoined = d.hub.on("GroupJoined", (joinedToken: unknown) => {
        if (joinedToken === token) joined();
      });
      d.hub.invoke("JoinTicketGroup", token);
      await Promise.race([joinedOrTimeout, d.wait(GROUP_JOIN_WAIT_MS)]);
      offJoined();
    } catch {
      subscriptions.splice(0).forEach((off) => off());
      console.warn("[SheetSetPublish] Realtime progress is unavailable.");
      appendLogs(d, [t(d, "publishProgress.realtimeUnavailable")]);
    }

    const active = d.getActive();
    if (active?.cancelRequested || d.cancelFlag()) throw new Error(runText("cancelledBeforeStart", d.lang));
    if (active) d.setActive({ ...active, started: true });
    const result = await d.publish(clientId, request);
    ended = true;

    d.progress.setProgressPercent(100);
    d.progress.setCurrentDwgPercent(100);
    d.progress.setProgressStatus(
      t(d, result.status === "failed" ? "publishProgress.publishFailed" : result.status === "cancelled" ? "publishProgress.publishCancelled" : "publishProgress.publishComplete"),
    );
    const groups = Array.isArray(result.groups) ? result.groups : [];
    const items = groups.filter((g) => g.status !== "cancelled").flatMap((g) => g.items);
    if (items.length > 0) d.report(items, startedAt);

    for (let i = 0; i < task.documents.length; i += 1) {
      const document = docOf(i)!;
      const own = groups.filter((g) => g.sourceIndex === i + 1);
      const summary = summarizeSheetSetDocument(own, document.frameTotal, result.status);
      await recorder.updateDocument(document.id, { ...summary, artifacts: sheetSetArtifacts(document.id, own, overridePrinter ? d.plot.paper : "") });
    }
    const taskSummary = summarizeSheetSetTask(task.documents, result.status);
    await recorder.finish({ ...taskSummary, openTarget: d.outputFolder });

    const lines = groups.flatMap((g) => g.items).map((item) => `${item.layoutName}: ${item.status === "completed" ? t(d, "publishProgress.created") : item.message ?? ""}`);
    appendLogs(d, [...lines, t(d, "publishProgress.cleanupCompleted")]);

    const successCount = taskSummary.successCount;
    d.revealResults(
      {
        totalCount: total,
        successCount,
        timestamp: d.localTime(),
        outputPath: resultsOutputPath(result, d.outputFolder),
        device: overridePrinter ? d.plot.printer : t(d, "publishProgress.followLayout"),
        historyTask: task as unknown as ResultsInfo["historyTask"],
        status: task.status === "success" ? "success" : "warning",
      },
      result.status === "cancelled" ? null : RESULTS_TOAST_HIDE_MS,
    );
    if (result.status === "cancelled") d.toast("info", t(d, "publishProgress.sheetsetCancelled"));
  } catch (e) {
    ended = true;
    const detail = errorText(e);
    const cancelled = d.cancelFlag() || !!d.getActive()?.cancelRequested;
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
    d.progress.setProgressStatus(t(d, cancelled ? "publishProgress.publishCancelled" : "publishProgress.publishFailed"));
    appendLogs(d, [t(d, "publishProgress.error", { detail })]);
    if (cancelled) d.toast("info", t(d, "publishProgress.sheetsetCancelled"));
    else d.toast("warning", t(d, "publishProgress.sheetsetFailed", { detail }));
  } finally {
    finish();
  }

  function onProgress(r: SheetSetPublishProgress): void {
    if (ended || !r || r.progressToken !== token) return;
    const k = Number(r.sourceIndex);
    const document = k > 0 ? docOf(k - 1) : undefined;
    if (document) {
      const next = documentStatusOnProgress(document.status, r);
      if (next && next !== document.status && (r.phase === "source_completed" || document.status === "not_started")) {
        void recorder.updateDocument(document.id, { status: next });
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

function phaseLabel(d: Pick<SheetSetRunDeps, "locale">, phase: string): string {
  const key = phaseKeys[phase];
  return key ? t(d, key) : "";
}

function logLineText(d: SheetSetRunDeps, r: SheetSetPublishProgress): string {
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

export interface SheetSetCancelDeps {
  locale: LocaleCode;
  getActive(): ActiveSheetSetPublish | null;
  setActive(run: ActiveSheetSetPublish | null): void;
  cancelFlag(): boolean;
  setCancelFlag(on: boolean): void;
  progress: Pick<PublishProgressActions, "setIsPublishCancelling" | "setProgressStatus" | "setProgressLogs">;
  closeAbortConfirmation(): void;
  cancel(clientId: string, token: string): Promise<{ accepted?: boolean }>;
}

/** The sheet-set branch of the main window's abort. */
export async function cancelSheetSetPublish(d: SheetSetCancelDeps): Promise<void> {
  const active = d.getActive();
  if (!active) return;
  if (d.cancelFlag() || active.cancelRequested) return;
  d.setCancelFlag(true);
  d.setActive({ ...active, cancelRequested: true });
  d.progress.setIsPublishCancelling(true);
  d.closeAbortConfirmation();
  const log = (line: string) => d.progress.setProgressLogs((logs) => [...logs, line].slice(-LOG_LIMIT));
  d.progress.setProgressStatus(t(d, "publishProgress.cancelling"));
  log(t(d, "publishProgress.cancellationRequested"));
  if (!active.started) return;
  try {
    const reply = await d.cancel(active.clientId, active.progressToken);
    if (reply?.accepted !== true) log(t(d, "publishProgress.alreadyFinished"));
  } catch {
    console.warn("[SheetSetPublish] Cancellation request failed.");
    log(t(d, "publishProgress.cancelRequestFailed"));
    d.progress.setIsPublishCancelling(false);
    const now = d.getActive();
    if (now?.progressToken === active.progressToken) d.setActive({ ...now, cancelRequested: false });
    d.setCancelFlag(false);
  }
}
