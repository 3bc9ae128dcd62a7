// The current-document publish inside the main window: its CAD check, the print engine with
// the rows' batched statuses, the history, the progress store and the clock, built once per
// window; the run's settings are read from the window when it starts.
import { clockTime } from "../../frame/lib/clockTime";
import { LIVE_PROGRESS_GAP_MS, framesAtMostEvery } from "../../frame/lib/frames";
import type { LocaleCode } from "../../frame/messages/locale";
import { translate } from "../../frame/messages/translate";
import { getDwgPath } from "../../plot/requests";
import type { RunStrategy } from "../engine/runController";
import { windowClock, windowHistory, type RunEngine } from "../engine/runParts";
import { createRowStatusBatch, type RowStatus } from "../engine/rowStatusBatch";
import type { ResultsInfo } from "../mainWindow/slices/resultsSlice";
import { usePublishProgressStore } from "../progress/publishProgressStore";
import { publishCurrentDocument, type CurrentDocumentRunParts, type CurrentDocumentSettings } from "./publishCurrentDocument";

/** What a current-document publish reads of the main window. */
export interface CurrentDocumentRunContext {
  settings(): CurrentDocumentSettings;
  /** The window's locale now, for the progress texts. */
  locale(): LocaleCode;
  engine: RunEngine;
  triggerToast(type: string, message: string): void;
  setSheetStatuses(changes: ReadonlyMap<string, RowStatus>): void;
  setDocumentMismatch(m: { extractedName: string; activeName: string }): void;
  closeAdvancedPanel(): void;
  hideResultsToast(): void;
  deselectAll(): void;
  revealResults(info: ResultsInfo): void;
}

export type CurrentDocumentWindowParts = Omit<CurrentDocumentRunParts, "settings" | "run">;

/** The window's collaborators of its current-document publishes; `ctx` gives the window as it is now. */
export function currentDocumentWindowParts(ctx: () => CurrentDocumentRunContext): CurrentDocumentWindowParts {
  // Row statuses reach the table a few times a second; the run's last ones before its results show.
  const statuses = createRowStatusBatch((changes) => ctx().setSheetStatuses(changes), framesAtMostEvery(LIVE_PROGRESS_GAP_MS));
  const locale = () => ctx().locale();
  return {
    cad: { activeDrawingPath: (clientId) => getDwgPath(clientId) },
    engine: {
      startPublish: async (start) => {
        try {
          return await ctx().engine.startPublish(start);
        } finally {
          statuses.flush();
        }
      },
    },
    history: windowHistory,
    screen: {
      setSheetStatus: statuses.set,
      toast: (type, message) => ctx().triggerToast(type, message),
      setDocumentMismatch: (m) => ctx().setDocumentMismatch(m),
      closeAdvancedPanel: () => ctx().closeAdvancedPanel(),
      hideResultsToast: () => ctx().hideResultsToast(),
      beginProgress: (fields) =>
        usePublishProgressStore.getState().beginProgress({ ...fields, progressStatus: translate(locale(), "common", "publishWorkflow.printing") }),
      appendProgressFailure: (detail) => {
        const store = usePublishProgressStore.getState();
        store.setProgressLogs((logs) => [...logs, `[${clockTime(locale())}] ${translate(locale(), "common", "publishProgress.error", { detail })}`]);
        store.setProgressStatus(translate(locale(), "common", "publishProgress.interrupted", { detail }));
      },
      endProgress: (outcome) => usePublishProgressStore.getState().endProgress(outcome),
      deselectAll: () => ctx().deselectAll(),
      revealResults: (info) => ctx().revealResults(info),
    },
    clock: windowClock,
  };
}

/** The current document as a run kind; `onStart` runs once the run holds the window. */
export function currentDocumentStrategy(ctx: () => CurrentDocumentRunContext, parts: CurrentDocumentWindowParts, onStart: () => void): RunStrategy {
  return {
    kind: "currentDocument",
    steps: async (run) => {
      onStart();
      const outcome = await publishCurrentDocument({ ...parts, settings: ctx().settings(), run });
      return outcome === "refused" || outcome === "mismatch" ? "refused" : outcome === "failed" ? "failed" : "finished";
    },
  };
}
