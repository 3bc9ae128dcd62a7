// One sheet-set publish: the checks, the single POST that runs it at the Plot service, live
// progress from the run's /plotHub group, the history task with one document per source,
// the print-job report and the results.
import type { RunEnd } from "../../engine/runController";
import { readSheetSetPlotPreset, sheetSetPlotRequest, LAST_CUSTOM_PUBLISH_KEY } from "../sheetSetPlotPreset";
import { INHERIT_LAYOUT } from "../sheetSetPlotSettingsStore";
import { sourceItemCount } from "./publishSources";
import type { SheetSetPublishProgress } from "./runRules";
import { checkSheetSetRun, outputOf } from "./sheetSetChecks";
import type { SheetSetHub, SheetSetRunParts } from "./sheetSetParts";
import { appendLogs, applySheetSetProgress, t } from "./sheetSetProgress";
import { newSheetSetRecorder, recordSheetSetFailure, recordSheetSetResult, type SheetSetRunState } from "./sheetSetRecord";
import { runText } from "./texts";

export const GROUP_JOIN_WAIT_MS = 1500;

/** Joins the run's progress group on the hub, waiting a short while for the join; false when the hub is unavailable. */
async function joinProgressGroup(hub: SheetSetHub, wait: (ms: number) => Promise<void>, token: string): Promise<boolean> {
  try {
    if (!hub.isConnected) await hub.connect();
    let joined: () => void = () => {};
    const joinedOrTimeout = new Promise<void>((resolve) => {
      joined = resolve;
    });
    const offJoined = hub.on("GroupJoined", (joinedToken: unknown) => {
      if (joinedToken === token) joined();
    });
    hub.invoke("JoinTicketGroup", token);
    await Promise.race([joinedOrTimeout, wait(GROUP_JOIN_WAIT_MS)]);
    offJoined();
    return true;
  } catch {
    return false;
  }
}

/** The sheet-set branch of the main window's start; resolves with how the run ended. */
export async function runSheetSetPublish(parts: SheetSetRunParts): Promise<RunEnd> {
  const { settings: d, service, screen, clock, slot, run: controls } = parts;
  const plan = checkSheetSetRun(d, screen);
  if (!plan) return "refused";
  // The checks passed: the run prepares its plan, its history task and its progress group.
  controls.preparing();
  const { clientId, sources, rule } = plan;
  const { progress } = screen;
  const { hub } = service;
  const shown = { locale: d.locale, progress };

  void service.setUserPref(LAST_CUSTOM_PUBLISH_KEY, JSON.stringify(readSheetSetPlotPreset(d.plot))).catch(() => {
    console.warn("[SheetSetPublish] Could not persist the last custom publish settings.");
  });

  const total = sources.reduce((n, s) => n + sourceItemCount(s), 0);
  const startedAt = clock.now().getTime();
  const token = parts.history.taskId();
  slot.current = { clientId, progressToken: token, started: false };
  progress.setIsPublishCancelling(false);

  const output = outputOf(d.plot, rule, d.outputFolder);
  const request = { progressToken: token, sources, plot: sheetSetPlotRequest(d.plot), output };
  const recorder = newSheetSetRecorder(parts, plan, token, startedAt, total, output);
  const run: SheetSetRunState = { plan, recorder, task: recorder.task, total, startedAt, overridePrinter: d.plot.printer !== INHERIT_LAYOUT };

  let ended = false;
  const subscriptions: Array<() => void> = [];
  const finish = () => {
    ended = true;
    subscriptions.splice(0).forEach((off) => off());
    if (hub.isConnected) hub.invoke("LeaveTicketGroup", token);
    if (slot.current?.progressToken === token) slot.current = null;
    progress.setIsPublishCancelling(false);
  };

  try {
    await recorder.create();
    screen.closeAdvancedPanel();
    screen.hideResultsToast();
    controls.printing();
    progress.beginProgress({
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

    const record = { token, task: run.task, recorder, ended: () => ended };
    subscriptions.push(hub.on("SheetSetPublishProgress", (r: SheetSetPublishProgress) => applySheetSetProgress(shown, record, r)));
    if (!(await joinProgressGroup(hub, clock.wait, token))) {
      subscriptions.splice(0).forEach((off) => off());
      console.warn("[SheetSetPublish] Realtime progress is unavailable.");
      appendLogs(shown, [t(d, "publishProgress.realtimeUnavailable")]);
    }

    if (controls.cancelRequested()) throw new Error(runText("cancelledBeforeStart", d.lang));
    if (slot.current?.progressToken === token) slot.current = { ...slot.current, started: true };
    const result = await service.publish(clientId, request);
    ended = true;
    return await recordSheetSetResult(parts, run, result);
  } catch (e) {
    ended = true;
    return await recordSheetSetFailure(parts, run, e);
  } finally {
    finish();
  }
}
