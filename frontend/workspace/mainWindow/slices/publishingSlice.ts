import { useCallback, useMemo, useState } from "react";

import { useStateRecord, type StateRecord } from "../../../frame/lib/stateRecord";
import { localeFromShortCode } from "../../../frame/messages/locale";
import { publishDisabledReasonOf, type PublishDisabledReason } from "../../currentDocument/currentDocumentRules";
import { buildPublishOverrides, type OverrideSources } from "../../currentDocument/publishCurrentDocument";
import { currentDocumentStrategy, currentDocumentWindowParts, type CurrentDocumentRunContext } from "../../currentDocument/currentDocumentRunHost";
import type { BatchPublishHost } from "../../batch/useBatchPublish";
import { isRunActive, printEntryPhaseOf, type PrintEntryPhase, type PublishRunController, type RunState } from "../../engine/runController";
import { cdText } from "../../currentDocument/texts";
import { usePublishOverrideStore } from "../../overrides/publishOverrideStore";
import { usePrintPreferencesStore } from "../../preferences/printPreferencesStore";
import { usePublishProgressStore } from "../../progress/publishProgressStore";
import type { ResultsReveal } from "../../results/useResultsReveal";
import { abortSheetSetRun, sheetSetStrategy, sheetSetWindowParts, type SheetSetRunContext } from "../../sheetSets/run/sheetSetRunHost";
import { useLatest } from "../useLatest";
import type { PublishCard } from "../../sheetSets/run/publishSources";
import type { AccountView } from "../../../account";
import type { ClientSlice } from "./clientSlice";
import type { CurrentDocumentSlice } from "./currentDocumentSlice";
import type { EnginesSlice } from "./enginesSlice";
import type { OverridesSlice } from "./overridesSlice";
import type { PrintDefaultsSlice } from "./printDefaultsSlice";
import type { ResultsInfo, ResultsSlice } from "./resultsSlice";

export type { PublishDisabledReason };

export type { PrintEntryPhase };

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
  /** The window's one run controller and its state. */
  runs: PublishRunController;
  run: RunState;
  /** The results shown once a run's progress dialog has closed. */
  reveal: ResultsReveal;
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
export function overrideSourcesOf(window: Pick<PrintDefaultsSlice, "styleVal" | "customOutputPath">): Omit<OverrideSources, "lang"> {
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

/** The batch's part of the publishing flows: the run controller, the results and the run's options. */
export function useBatchPublishHost(
  runs: PublishRunController,
  reveal: ResultsReveal,
  printDefaults: Pick<PrintDefaultsSlice, "styleVal" | "customOutputPath">,
  lang: string,
): BatchPublishHost {
  const { clear, leave } = reveal;
  const { styleVal, customOutputPath } = printDefaults;
  return useMemo(
    () => ({
      drive: (strategy) =>
        runs.drive({
          kind: strategy.kind,
          steps: (controls) => {
            clear();
            return strategy.steps(controls);
          },
        }),
      revealResults: (info) => leave({ ...info, historyTask: info.historyTask as unknown as ResultsInfo["historyTask"] }),
      buildOverrides: () => buildPublishOverrides({ ...overrideSourcesOf({ styleVal, customOutputPath }), lang }),
    }),
    [runs, clear, leave, styleVal, customOutputPath, lang],
  );
}

export function usePublishingSlice(input: PublishingSliceInput): PublishingSlice {
  const fields = useStateRecord<PublishingFields>(() => ({ showAbortModal: false }));
  const latest = useLatest(input);
  const { runs, run, reveal } = input;
  const { clear: clearSuccess, publishSuccess } = reveal;
  const { setShowAbortModal } = fields;

  // The collaborators of the window's runs, built once; each reads the window as it is now.
  const [sheetSetContext] = useState(() => (): SheetSetRunContext => {
    const s = latest.current;
    return {
      lang: s.lang,
      triggerToast: s.triggerToast,
      currentClientId: s.client.currentClientId,
      closeAdvancedPanel: () => s.overrides.setShowAdvConfig(false),
      hideResultsToast: () => s.results.setShowResultsToast(false),
      cards: s.sheetSetCards,
      layoutsReading: s.sheetSetLayoutsReading,
      setCurrentUser: s.setCurrentUser,
      revealResults: (info, autoHideMs) => {
        if (autoHideMs === null) s.results.setResultsInfo(info);
        else s.reveal.leave(info, autoHideMs);
      },
    };
  });
  const [sheetSetParts] = useState(() => sheetSetWindowParts(sheetSetContext));
  const [currentDocumentContext] = useState(() => (): CurrentDocumentRunContext => {
    const s = latest.current;
    return {
      settings: () => ({
        clientId: s.client.currentClientId,
        lang: s.lang,
        locale: localeFromShortCode(s.lang),
        recognizedPath: s.engines.frameExtract.sourceDwgPath || s.currentDocument.dwgPath,
        dwgTitle: s.currentDocument.dwgTitle,
        sheets: s.currentDocument.sheets,
        paperList: s.engines.printSettings.paperList,
        deviceVal: s.printDefaults.deviceVal,
        styleVal: s.printDefaults.styleVal,
        customOutputPath: s.printDefaults.customOutputPath,
        overrideSources: overrideSourcesOf(s.printDefaults),
      }),
      locale: () => localeFromShortCode(s.lang),
      engine: s.engines.publishWorkflow,
      triggerToast: s.triggerToast,
      setSheetStatuses: (changes) => s.engines.frameExtract.setSheetStatuses(changes),
      setDocumentMismatch: (m) => s.currentDocument.setDocumentMismatch(m),
      closeAdvancedPanel: () => s.overrides.setShowAdvConfig(false),
      hideResultsToast: () => s.results.setShowResultsToast(false),
      deselectAll: () => s.engines.frameExtract.toggleSelectAll(false),
      revealResults: (info) => s.reveal.leave(info),
    };
  });
  const [currentDocumentParts] = useState(() => currentDocumentWindowParts(currentDocumentContext));
  const sheetSetSlot = sheetSetParts.slot;

  const startSheetSet = useCallback(
    () => runs.drive(sheetSetStrategy(sheetSetContext, sheetSetParts, clearSuccess)),
    [runs, sheetSetContext, sheetSetParts, clearSuccess],
  );
  const startCurrentDocument = useCallback(
    () => runs.drive(currentDocumentStrategy(currentDocumentContext, currentDocumentParts, clearSuccess)),
    [runs, currentDocumentContext, currentDocumentParts, clearSuccess],
  );

  const handleStartPublish = useCallback(async () => {
    if (isRunActive(runs.getState())) return;
    const s = latest.current;
    if (s.activeTab === "sheetset") {
      await startSheetSet();
      return;
    }
    if (s.activeTab !== "model" || s.printMode !== "batch") return;
    if (s.currentDocument.isRefreshing || s.engines.frameExtract.loading) {
      s.triggerToast("info", cdText("stillRecognizing", s.lang));
      return;
    }
    if (s.currentDocument.sheets.length === 0) {
      s.triggerToast("warning", cdText("noPrintableFrames", s.lang));
      return;
    }
    await startCurrentDocument();
  }, [latest, runs, startSheetSet, startCurrentDocument]);

  const handleAbortPublish = useCallback(() => {
    const s = latest.current;
    if (sheetSetSlot.current) {
      void abortSheetSetRun(runs, s.lang, sheetSetSlot, () => setShowAbortModal(false));
      return;
    }
    // The run reads the request from the controller and stops at its next frame.
    runs.send({ type: "cancel" });
    clearSuccess();
    const store = usePublishProgressStore.getState();
    store.setShowPublishProgress(false);
    s.results.setShowResultsToast(false);
    if (s.activeTab === "model") s.toggleSelectAll(false);
    s.triggerToast("info", cdText("taskStopped", s.lang));
    store.resetProgress();
  }, [latest, runs, sheetSetSlot, clearSuccess, setShowAbortModal]);

  const { pending, revealAfterClose } = reveal;
  const handleClosePublishProgress = useCallback(() => {
    const action = pending();
    if (!isRunActive(runs.getState())) runs.send({ type: "reset" });
    const store = usePublishProgressStore.getState();
    // The report shows the run's log after the dialog has gone.
    const logs = store.progressLogs;
    if (action) latest.current.results.setResultsInfo((info) => ({ ...info, logs }));
    store.setShowPublishProgress(false);
    latest.current.engines.publishWorkflow.reset();
    store.resetProgress();
    revealAfterClose();
  }, [latest, runs, pending, revealAfterClose]);

  const publishing = isRunActive(run);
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
  const printEntryPhase = printEntryPhaseOf(run);

  return useMemo(
    () => ({
      ...fields,
      handleStartPublish,
      handleAbortPublish,
      handleClosePublishProgress,
      isPublishDisabled: publishDisabledReason !== null,
      publishDisabledReason,
      isPrintOperationActive: publishing,
      printEntryPhase,
      publishSuccess,
    }),
    [fields, handleStartPublish, handleAbortPublish, handleClosePublishProgress, publishDisabledReason, publishing,
      printEntryPhase, publishSuccess],
  );
}
