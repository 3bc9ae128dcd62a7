// Starts the multi-drawing batch from the main window: the shared running mark, the cancel
// flag and the results reveal belong to the publishing flows (the host), the rest is read
// from the window's slices at the moment the batch starts.
import { useCallback, useRef } from "react";

import { localeFromShortCode } from "../../frame/messages/locale";
import { translate } from "../../frame/messages/translate";
import {
  analyzeFrames,
  closeDwg,
  extractFrames,
  fixMissingFonts,
  matchPapers,
  openDwg,
} from "../../plot/requests";
import type { PaperRecord } from "../../plot/types";
import type { PublishOverrides, PublishRunResult } from "../engine/types";
import { PublishHistoryRecorder, modelTaskId } from "../history/historyRecords";
import { usePublishOverrideStore } from "../overrides/publishOverrideStore";
import { usePrintPreferencesStore } from "../preferences/printPreferencesStore";
import { usePublishProgressStore } from "../progress/publishProgressStore";
import type { RecognizedSheet } from "../recognition/recognizedSheet";
import { batchDrawings, type QueueEntry, type QueueStatus } from "./batchQueue";
import { INITIALIZATION_TIMEOUT_MS } from "../preferences/usePrintSettings";
import { fallbackPaperOf, matchingPrinter } from "./batchRules";
import { runMultiDrawingBatch, type BatchBuiltOverrides, type BatchResultsInfo, type BatchTextKey } from "./runBatch";
import { batchText } from "./texts";

/** What the publishing flows lend the batch. */
export interface BatchPublishHost {
  /** Takes the window's one running mark, clearing the success flag, the cancel flag and deferred results; false while a publish runs. */
  begin(): boolean;
  /** Gives the running mark back and ends the print operation. */
  end(): void;
  cancelRequested(): boolean;
  setPrintEntryPhase(phase: "preparing" | "printing"): void;
  revealResults(info: BatchResultsInfo): void;
  buildOverrides(): BatchBuiltOverrides;
}

export interface BatchPublishInput {
  lang: string;
  clientId: string;
  multiFiles: QueueEntry[];
  setMultiFiles(update: (files: QueueEntry[]) => QueueEntry[]): void;
  triggerToast(type: string, message: string): void;
  startPublish(rows: readonly RecognizedSheet[], papers: readonly PaperRecord[], path: string, overrides: PublishOverrides): Promise<PublishRunResult>;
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
  host(): BatchPublishHost | null;
}

const batchKeys: Record<BatchTextKey, string> = {
  noClient: "",
  noDrawings: "",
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
const reloading = (s: BatchPublishInput) =>
  s.loader.loadingPrinters || s.loader.loadingPapers || (s.loader.initializedClientId !== s.clientId && !s.loader.initializationError);

export function useBatchPublish(input: BatchPublishInput): () => Promise<void> {
  const latest = useRef(input);
  latest.current = input;
  return useCallback(async () => {
    const host = latest.current.host();
    if (!host || !host.begin()) return;
    // A change of the drawing in the CAD program empties the print settings until the new
    // drawing is ready and they are loaded again; a batch started meanwhile would match every
    // frame against an empty paper list, so it waits for that load (or its failure), at most
    // as long as the loader's own time limit.
    const deadline = Date.now() + LOADER_WAIT_MS;
    while (reloading(latest.current) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    const s = latest.current;
    const locale = localeFromShortCode(s.lang);
    const text = (key: BatchTextKey, values?: Record<string, string | number>) =>
      key === "noClient" || key === "noDrawings" || key === "noOutputFolder" ? batchText(key, s.lang) : translate(locale, "common", batchKeys[key] as never, values);
    const prefs = usePrintPreferencesStore.getState();
    const overrides = usePublishOverrideStore.getState();
    const setEntryStatus = (id: string, status: QueueStatus) =>
      latest.current.setMultiFiles((files) => files.map((f) => (f.id === id ? { ...f, status } : f)));
    try {
      await runMultiDrawingBatch({
        clientId: s.clientId,
        locale,
        queue: s.multiFiles,
        drawings: batchDrawings(s.multiFiles),
        buildOverrides: host.buildOverrides,
        styleOverride: overrides.styleOverride,
        paperOverride: overrides.paperOverride,
        deviceVal: s.deviceVal,
        styleVal: s.styleVal,
        customOutputPath: prefs.customOutputPath || s.customOutputPath,
        printer: matchingPrinter(prefs.deviceVal, s.loader.selectedPrinter, s.deviceVal),
        fallbackPaper: fallbackPaperOf(s.loader.paperList, prefs.defaultPaperSize, s.loader.selectedPaper),
        papers: s.loader.paperList,
        cad: {
          openDwg: (path) => openDwg(s.clientId, path),
          fixMissingFonts: () => fixMissingFonts(s.clientId),
          extract: () => extractFrames(s.clientId),
          closeDwg: () => closeDwg(s.clientId),
          analyzeFrames: (raw) => analyzeFrames(raw),
          matchPapers: (papers, frames, printer) => matchPapers([...papers], [...frames], printer),
        },
        startPublish: (rows, papers, path, o) => latest.current.startPublish(rows, papers, path, o),
        recorder: (task) => new PublishHistoryRecorder(task),
        progress: usePublishProgressStore.getState(),
        setEntryStatus,
        text,
        toast: (type, message) => latest.current.triggerToast(type, message),
        cancelRequested: host.cancelRequested,
        wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
        closeAdvancedPanel: s.closeAdvancedPanel,
        hideResultsToast: s.hideResultsToast,
        setPrintEntryPhase: host.setPrintEntryPhase,
        revealResults: host.revealResults,
        deselectAll: () => latest.current.setMultiFiles((files) => files.map((f) => (f.selected ? { ...f, selected: false } : f))),
        now: () => new Date(),
        localTime: () => new Date().toLocaleString(locale, { hour12: false }),
        taskId: modelTaskId,
      });
    } finally {
      host.end();
    }
  }, []);
}
