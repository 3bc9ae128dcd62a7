import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { useStateRecord, type StateRecord } from "../../../frame/lib/stateRecord";
import { localeFromShortCode } from "../../../frame/messages/locale";
import { translate } from "../../../frame/messages/translate";
import { getDwgPath } from "../../../plot/requests";
import { publishDisabledReasonOf, type PublishDisabledReason } from "../../currentDocument/currentDocumentRules";
import { buildPublishOverrides, publishCurrentDocument, type OverrideSources } from "../../currentDocument/publishCurrentDocument";
import type { BatchPublishHost } from "../../batch/useBatchPublish";
import { cdText } from "../../currentDocument/texts";
import { PublishHistoryRecorder } from "../../history/historyRecords";
import { usePublishOverrideStore } from "../../overrides/publishOverrideStore";
import { usePrintPreferencesStore } from "../../preferences/printPreferencesStore";
import { usePublishProgressStore } from "../../progress/publishProgressStore";
import { useResultsReveal } from "../../results/useResultsReveal";
import { startSheetSetRun, abortSheetSetRun, type SheetSetRunHost } from "../../sheetSets/run/sheetSetRunHost";
import type { ActiveSheetSetPublish } from "../../sheetSets/run/runSheetSetPublish";
import type { PublishCard } from "../../sheetSets/run/publishSources";
import type { AccountView } from "../../../account";
import type { ClientSlice } from "./clientSlice";
import type { CurrentDocumentSlice } from "./currentDocumentSlice";
import type { EnginesSlice } from "./enginesSlice";
import type { OverridesSlice } from "./overridesSlice";
import type { PrintDefaultsSlice } from "./printDefaultsSlice";
import type { ResultsInfo, ResultsSlice } from "./resultsSlice";

export type { PublishDisabledReason };

export type PrintEntryPhase = "idle" | "preparing" | "printing";

interface PublishingFields {
  showAbortModal: boolean;
}

export type PublishingSlice = StateRecord<PublishingFields> & {
  handleStartPublish(): Promise<void>;
  handleAbortPublish(): void;
  handleClosePublishProgress(): void;
  isPublishDisabled: boolean;
  publishDisabledReason: PublishDisabledReason | null;
  isPrintOperationActive: boolean;
  printEntryPhase: PrintEntryPhase;
  publishSuccess: boolean;
};

export interface PublishingSliceInput {
  activeTab: string;
  printMode: string;
  lang: string;
  triggerToast(type: string, message: string): void;
  client: ClientSlice;
  engines: EnginesSlice;
  currentDocument: CurrentDocumentSlice;
  printDefaults: PrintDefaultsSlice;
  overrides: OverridesSlice;
  results: ResultsSlice;
  toggleSelectAll(selected: boolean): void;
  /** Filled with what the multi-drawing batch borrows of the publishing flows. */
  batchHost: { current: BatchPublishHost | null };
  /** Sheet-set readiness, from the sheet-set page's state. */
  sheetSetImporting: boolean;
  sheetSetHasSelection: boolean;
  /** The sheet-set page's cards, read when a sheet-set run starts. */
  sheetSetCards: readonly PublishCard[];
  /** Whether DWG layouts are being read for the sheet-set page. */
  sheetSetLayoutsReading: boolean;
  setCurrentUser(update: (user: AccountView | null) => AccountView | null): void;
}

/** What a publish's options are built from, read when the publish starts. */
function overrideSourcesOf(window: Pick<PrintDefaultsSlice, "styleVal" | "customOutputPath">): Omit<OverrideSources, "lang"> {
  const prefs = usePrintPreferencesStore.getState();
  const overrides = usePublishOverrideStore.getState();
  return {
    styleOverride: overrides.styleOverride,
    paperOverride: overrides.paperOverride,
    prefs: {
      styleVal: prefs.styleVal,
      customOutputPath: prefs.customOutputPath,
      namingRulesPool: prefs.namingRulesPool,
      activeNamingRuleId: prefs.activeNamingRuleId,
      defaultModelRuleId: prefs.defaultNamingRuleIds.model,
      outputMode: prefs.outputMode,
    },
    window: { styleVal: window.styleVal, customOutputPath: window.customOutputPath },
  };
}


function localTime(locale: string): string {
  return new Date().toLocaleString(locale || "en-US", { hour12: false });
}

export function usePublishingSlice(input: PublishingSliceInput): PublishingSlice {
  const fields = useStateRecord<PublishingFields>(() => ({ showAbortModal: false }));
  const [publishing, setPublishing] = useState(false);
  const [isPrintOperationActive, setIsPrintOperationActive] = useState(false);
  const [printEntryPhase, setPrintEntryPhase] = useState<PrintEntryPhase>("idle");
  const latest = useRef(input);
  latest.current = input;
  const running = useRef(false);
  const cancelRequested = useRef(false);
  const activeSheetSet = useRef<ActiveSheetSetPublish | null>(null);
  const reveal = useResultsReveal(input.results);
  const clearSuccess = reveal.clear;
  const leaveReveal = reveal.leave;
  const publishSuccess = reveal.publishSuccess;

  /** Takes the one running mark of the window; false while another publish runs. */
  const beginRun = (): boolean => {
    if (running.current) return false;
    cancelRequested.current = false;
    clearSuccess();
    running.current = true;
    setPublishing(true);
    setIsPrintOperationActive(true);
    setPrintEntryPhase("preparing");
    return true;
  };
  const endRun = () => {
    running.current = false;
    setPublishing(false);
    setIsPrintOperationActive(false);
    setPrintEntryPhase("idle");
  };

  /** What the sheet-set run borrows of the main window: its running mark, cancel flag and results. */
  const sheetSetHost = (): SheetSetRunHost => ({
    input: latest.current,
    begin: beginRun,
    end: endRun,
    setPrintEntryPhase,
    active: activeSheetSet,
    cancelFlag: cancelRequested,
    closeAbortConfirmation: () => fields.setShowAbortModal(false),
    revealResults: (info, autoHideMs) => {
      if (autoHideMs === null) latest.current.results.setResultsInfo(info);
      else leaveReveal(info, autoHideMs);
    },
  });

  const handleStartPublish = useCallback(async () => {
    if (running.current) return;
    const s = latest.current;
    const onCurrentDocument = s.activeTab === "model" && s.printMode === "batch";
    if (s.activeTab === "model" && s.printMode === "single") return;
    if (s.activeTab === "sheetset") {
      await startSheetSetRun(sheetSetHost());
      return;
    }
    if (onCurrentDocument) {
      if (s.currentDocument.isRefreshing || s.engines.frameExtract.loading) {
        s.triggerToast("info", cdText("stillRecognizing", s.lang));
        return;
      }
      if (s.currentDocument.sheets.length === 0) {
        s.triggerToast("warning", cdText("noPrintableFrames", s.lang));
        return;
      }
    }
    if (!onCurrentDocument) return;
    cancelRequested.current = false;
    clearSuccess();
    running.current = true;
    setPublishing(true);
    setIsPrintOperationActive(true);
    setPrintEntryPhase("preparing");
    try {
      const locale = localeFromShortCode(s.lang);
      const progress = usePublishProgressStore.getState();
      await publishCurrentDocument({
        clientId: s.client.currentClientId,
        lang: s.lang,
        locale,
        recognizedPath: s.engines.frameExtract.sourceDwgPath || s.currentDocument.dwgPath,
        dwgTitle: s.currentDocument.dwgTitle,
        sheets: s.currentDocument.sheets,
        paperList: s.engines.printSettings.paperList,
        deviceVal: s.printDefaults.deviceVal,
        styleVal: s.printDefaults.styleVal,
        customOutputPath: s.printDefaults.customOutputPath,
        overrideSources: overrideSourcesOf(s.printDefaults),
        getDwgPath: (id) => getDwgPath(id),
        startPublish: (rows, papers, path, o, onStatus) => latest.current.engines.publishWorkflow.startPublish(rows, papers, path, o, onStatus),
        setSheetStatus: (id, status) => latest.current.engines.frameExtract.setSheetStatus(id, status),
        recorder: (task) => new PublishHistoryRecorder(task),
        toast: (type, message) => latest.current.triggerToast(type, message),
        setDocumentMismatch: (m) => latest.current.currentDocument.setDocumentMismatch(m),
        closeAdvancedPanel: () => latest.current.overrides.setShowAdvConfig(false),
        hideResultsToast: () => latest.current.results.setShowResultsToast(false),
        setPrintEntryPhase,
        beginProgress: (f) =>
          progress.beginProgress({ ...f, progressStatus: translate(locale, "common", "publishWorkflow.printing") }),
        appendProgressFailure: (detail) => {
          const store = usePublishProgressStore.getState();
          const time = new Date().toLocaleTimeString(locale, { hour12: false });
          store.setProgressLogs((logs) => [...logs, `[${time}] ${translate(locale, "common", "publishProgress.error", { detail })}`]);
          store.setProgressStatus(translate(locale, "common", "publishProgress.interrupted", { detail }));
        },
        cancelRequested: () => cancelRequested.current,
        deselectAll: () => latest.current.engines.frameExtract.toggleSelectAll(false),
        revealResults: leaveReveal,
        now: () => new Date(),
        localTime: () => localTime(locale),
      });
    } finally {
      running.current = false;
      setPublishing(false);
      setIsPrintOperationActive(false);
      setPrintEntryPhase("idle");
    }
  }, [clearSuccess, leaveReveal]);

  // The multi-drawing batch shares the running mark, the cancel flag and the results reveal.
  input.batchHost.current = {
    begin: beginRun,
    end: endRun,
    cancelRequested: () => cancelRequested.current,
    setPrintEntryPhase,
    revealResults: (info) => leaveReveal({ ...info, historyTask: info.historyTask as unknown as ResultsInfo["historyTask"] }),
    buildOverrides: () => {
      const s = latest.current;
      return buildPublishOverrides({ ...overrideSourcesOf(s.printDefaults), lang: s.lang });
    },
  };

  const handleAbortPublish = useCallback(() => {
    const s = latest.current;
    if (activeSheetSet.current) {
      void abortSheetSetRun(sheetSetHost());
      return;
    }
    cancelRequested.current = true;
    clearSuccess();
    s.engines.publishWorkflow.abortPublish();
    const store = usePublishProgressStore.getState();
    store.setShowPublishProgress(false);
    s.results.setShowResultsToast(false);
    if (s.activeTab === "model") s.toggleSelectAll(false);
    s.triggerToast("info", cdText("taskStopped", s.lang));
    store.resetProgress();
  }, [clearSuccess]);

  const handleClosePublishProgress = useCallback(() => {
    const action = reveal.pending();
    cancelRequested.current = false;
    const store = usePublishProgressStore.getState();
    // The report shows the run's log after the dialog has gone.
    const logs = store.progressLogs;
    if (action) latest.current.results.setResultsInfo((info) => ({ ...info, logs }));
    store.setShowPublishProgress(false);
    latest.current.engines.publishWorkflow.reset();
    store.resetProgress();
    reveal.revealAfterClose();
  }, [reveal]);

  const client = input.client;
  const publishDisabledReason = publishDisabledReasonOf({
    publishing,
    activeTab: input.activeTab,
    printMode: input.printMode,
    recognizing: input.currentDocument.isRefreshing || input.engines.frameExtract.loading,
    rowCount: input.currentDocument.sheets.length,
    sheetSetImporting: input.sheetSetImporting,
    sheetSetClientUsable: !!client.selectedClient?.connected,
    sheetSetHasSelection: input.sheetSetHasSelection,
  });

  return useMemo(
    () => ({
      ...fields,
      handleStartPublish,
      handleAbortPublish,
      handleClosePublishProgress,
      isPublishDisabled: publishDisabledReason !== null,
      publishDisabledReason,
      isPrintOperationActive,
      printEntryPhase,
      publishSuccess,
    }),
    [fields, handleStartPublish, handleAbortPublish, handleClosePublishProgress, publishDisabledReason, isPrintOperationActive,
      printEntryPhase, publishSuccess],
  );
}

