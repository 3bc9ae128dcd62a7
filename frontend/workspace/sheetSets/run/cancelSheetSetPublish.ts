// The sheet-set branch of the main window's abort: the run controller takes the request, and
// a run the Plot service already runs is asked to stop there too.
import type { LocaleCode } from "../../../frame/messages/locale";
import type { PublishRunController } from "../../engine/runController";
import type { PublishProgressActions } from "../../progress/publishProgressStore";
import type { SheetSetRunSlot } from "./sheetSetParts";
import { LOG_LIMIT, t } from "./sheetSetProgress";

export interface SheetSetCancelParts {
  locale: LocaleCode;
  slot: SheetSetRunSlot;
  /** The window's run controller, which holds the cancel request. */
  runs: Pick<PublishRunController, "cancelRequested" | "send">;
  progress: Pick<PublishProgressActions, "setIsPublishCancelling" | "setProgressStatus" | "setProgressLogs">;
  closeAbortConfirmation(): void;
  cancel(clientId: string, token: string): Promise<{ accepted?: boolean }>;
}

export async function cancelSheetSetPublish(d: SheetSetCancelParts): Promise<void> {
  const active = d.slot.current;
  if (!active) return;
  if (d.runs.cancelRequested()) return;
  d.runs.send({ type: "cancel" });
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
    // The run goes on: the request is withdrawn, so a later abort can ask again.
    d.runs.send({ type: "resume" });
  }
}
