// Starts the multi-drawing batch from the main window. The window's collaborators (the
// screen, the engine, the history, the clock) are built once; the batch's settings are read
// from the window's slices and stores at the moment it starts.
import { useCallback, useMemo, type RefObject } from "react";

import { localeFromShortCode } from "../../frame/messages/locale";
import { translate } from "../../frame/messages/translate";
import type { PaperRecord } from "../../plot/types";
import type { RunControls, RunEnd, RunStrategy } from "../engine/runController";
import { windowClock, windowHistory, type RunEngine } from "../engine/runParts";
import { usePublishOverrideStore } from "../overrides/publishOverrideStore";
import { usePrintPreferencesStore } from "../preferences/printPreferencesStore";
import { usePublishProgressStore } from "../progress/publishProgressStore";
import { batchDrawings, type QueueEntry } from "./batchQueue";
import { batchCadFor } from "./batchCad";
import type { BatchBuiltOverrides, BatchResultsInfo, BatchRunParts, BatchScreen, BatchSettings, BatchTextKey } from "./batchParts";
import { INITIALIZATION_TIMEOUT_MS } from "../preferences/usePrintSettings";
import { fallbackPaperOf, matchingPrinter } from "./batchRules";
import { runMultiDrawingBatch } from "./runBatch";
import { batchText } from "./texts";
import { useLatest } from "../mainWindow/useLatest";
import { clientDocumentReady } from "../mainWindow/documentKey";
import { usePlotRuntimeStore } from "../../plot/runtimeStore";

/** What the batch gets of the main window's publishing: its run controller, results and options. */
export interface BatchPublishHost {
  /** Drives the strategy as the window's one run; false without running it while another run holds the window. */
  drive(strategy: RunStrategy): Promise<boolean>;
  revealResults(info: BatchResultsInfo): void;
  buildOverrides(): BatchBuiltOverrides;
}

export interface BatchPublishInput {
  lang: string;
  clientId: string;
  /** The client has a ready drawing open (its printer papers load from it). */
  documentReady: boolean;
  multiFiles: QueueEntry[];
  setMultiFiles(update: (files: QueueEntry[]) => QueueEntry[]): void;
  triggerToast(type: string, message: string): void;
  engine: RunEngine;
  /** The print-settings loader's lists and choices, and how far its load for the client is. */
  loader: {
    paperList: readonly PaperRecord[];
    selectedPrinter: string;
    selectedPaper: string;
    loadingPrinters: boolean;
    loadingPapers: boolean;
    initializedClientId: string | null;
    initializationError: unknown;
  };
  deviceVal: string;
  styleVal: string;
  customOutputPath: string;
  closeAdvancedPanel(): void;
  hideResultsToast(): void;
  host: BatchPublishHost;
}

const batchKeys: Record<BatchTextKey, string> = {
  noClient: "",
  noDrawings: "",
  noOpenDrawing: "",
  noOutputFolder: "",
  printing: "publishWorkflow.printing",
  completed: "publishWorkflow.completed",
  noFrames: "publishProgress.noFrames",
  fontFixSkipped: "publishProgress.fontFixSkipped",
  closeDwgFailed: "publishProgress.closeDwgFailed",
  batchCancelled: "publishProgress.batchCancelled",
  batchFailed: "publishProgress.batchFailed",
};

/** The loader's longest own time limit, so the wait never outlasts its load. */
const LOADER_WAIT_MS = INITIALIZATION_TIMEOUT_MS;
const readyInService = (clientId: string) =>
  clientDocumentReady(usePlotRuntimeStore.getState().clients.find((c) => c.clientId === clientId) ?? null);
const reloading = (s: BatchPublishInput) =>
  s.loader.loadingPrinters || s.loader.loadingPapers || (s.loader.initializedClientId !== s.clientId && !s.loader.initializationError);

/** The batch's screen in the main window: the progress store, the queue, toasts and the results. */
function batchScreen(latest: RefObject<BatchPublishInput>): BatchScreen {
  return {
    progress: usePublishProgressStore.getState(),
    text: (key, values) => {
      const lang = latest.current.lang;
      if (key === "noClient" || key === "noDrawings" || key === "noOpenDrawing" || key === "noOutputFolder") return batchText(key, lang);
      return translate(localeFromShortCode(lang), "common", batchKeys[key] as never, values);
    },
    toast: (type, message) => latest.current.triggerToast(type, message),
    setEntryStatus: (id, status) => latest.current.setMultiFiles((files) => files.map((f) => (f.id === id ? { ...f, status } : f))),
    closeAdvancedPanel: () => latest.current.closeAdvancedPanel(),
    hideResultsToast: () => latest.current.hideResultsToast(),
    revealResults: (info) => latest.current.host.revealResults(info),
    deselectAll: () => latest.current.setMultiFiles((files) => files.map((f) => (f.selected ? { ...f, selected: false } : f))),
  };
}

/** The batch's settings as the window holds them now. */
function batchSettingsOf(s: BatchPublishInput): BatchSettings {
  const prefs = usePrintPreferencesStore.getState();
  const overrides = usePublishOverrideStore.getState();
  return {
    clientId: s.clientId,
    documentReady: s.documentReady,
    locale: localeFromShortCode(s.lang),
    drawings: batchDrawings(s.multiFiles),
    buildOverrides: s.host.buildOverrides,
    styleOverride: overrides.styleOverride,
    paperOverride: overrides.paperOverride,
    deviceVal: s.deviceVal,
    styleVal: s.styleVal,
    customOutputPath: prefs.customOutputPath || s.customOutputPath,
    printer: matchingPrinter(prefs.deviceVal, s.loader.selectedPrinter, s.deviceVal),
    fallbackPaper: fallbackPaperOf(s.loader.paperList, prefs.defaultPaperSize, s.loader.selectedPaper),
    papers: s.loader.paperList,
  };
}

type WindowParts = Omit<BatchRunParts, "settings" | "cad" | "run">;

/** The batch as a run kind: wait for the print settings when they reload, then run. */
function batchStrategy(latest: RefObject<BatchPublishInput>, parts: WindowParts): RunStrategy {
  return {
    kind: "batch",
    steps: async (run: RunControls): Promise<RunEnd> => {
      // A change of the drawing in the CAD program empties the print settings until the new
      // drawing is ready and they are loaded again; a batch started meanwhile would match every
      // frame against an empty paper list, so it prepares by waiting for that load (or its
      // failure), at most as long as the loader's own time limit.
      // Without a client or a ready drawing there is nothing to wait for: the batch refuses.
      // The window's own state can lag the service's by a render or more on a busy machine: a
      // batch pressed as the drawing became ready again would be refused for want of one
      // although the service and the page's notice already say it is open, so it waits for
      // the window to catch up as well.
      const lagging = (s: BatchPublishInput) => s.clientId !== "" && !s.documentReady && readyInService(s.clientId);
      const waits = (s: BatchPublishInput) => lagging(s) || (s.clientId !== "" && s.documentReady && reloading(s));
      if (waits(latest.current)) {
        run.preparing();
        const deadline = Date.now() + LOADER_WAIT_MS;
        while (waits(latest.current) && Date.now() < deadline) await parts.clock.wait(50);
      }
      const settings = batchSettingsOf(latest.current);
      const outcome = await runMultiDrawingBatch({ ...parts, settings, cad: batchCadFor(settings.clientId), run });
      return outcome === "refused" ? "refused" : outcome === "failed" ? "failed" : "finished";
    },
  };
}

export function useBatchPublish(input: BatchPublishInput): () => Promise<void> {
  const latest = useLatest(input);
  const parts = useMemo<WindowParts>(
    () => ({
      engine: { startPublish: (start) => latest.current.engine.startPublish(start) },
      history: windowHistory,
      screen: batchScreen(latest),
      clock: windowClock,
    }),
    [latest],
  );
  return useCallback(async () => {
    await latest.current.host.drive(batchStrategy(latest, parts));
  }, [latest, parts]);
}
