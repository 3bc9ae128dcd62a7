// The main window's one record, composed of slices in a fixed order: data slices are
// merged first, then the effect slices receive the merged record.
import { useMemo } from "react";

import { useAccountSlice, type AccountSlice } from "../../account";
import {
  useAppearanceSlice,
  useChromeSlice,
  useOverlaysSlice,
  useQuickSlice,
  useRecognitionVisitSlice,
  useRouteSlice,
  useShortcutsSlice,
  useToastSlice,
  type AppearanceSlice,
  type AppearanceSliceInput,
  type ChromeSlice,
  type OverlaysSlice,
  type QuickSlice,
  type RouteSlice,
  type RouteSliceInput,
  type ToastSlice,
} from "../../frame/mainWindow";
import { useClientSlice, withPrintSettingsReadiness, type ClientSlice } from "./slices/clientSlice";
import { useReopenCounter } from "./useReopenCounter";
import { useBatchPublish } from "../batch/useBatchPublish";
import { isRunActive } from "../engine/runController";
import { useResultsReveal } from "../results/useResultsReveal";
import { usePublishRun } from "./usePublishRun";
import { useCurrentDocumentSlice, type CurrentDocumentSlice } from "./slices/currentDocumentSlice";
import { useEnginesSlice, type EnginesSlice } from "./slices/enginesSlice";
import { useMultiDrawingSlice, type MultiDrawingSlice } from "./slices/multiDrawingSlice";
import { useNamingPreviewSlice } from "./slices/namingPreviewSlice";
import { useOverridesSlice, type OverridesSlice } from "./slices/overridesSlice";
import { usePrintDefaultsSlice, type PrintDefaultsSlice } from "./slices/printDefaultsSlice";
import { useBatchPublishHost, usePublishingSlice, type PublishingSlice } from "./slices/publishingSlice";
import { useResultsSlice, type ResultsSlice } from "./slices/resultsSlice";
import { useSelectionSlice, useSortState, type SelectionSlice } from "./slices/selectionSlice";
import { useSheetSetsSlice, type SheetSetsSlice } from "./slices/sheetSetsSlice";
import { isUsableCard, selectedSheetCount } from "../sheetSets/cardModel";

export type MainWindowState = AppearanceSlice &
  RouteSlice &
  ChromeSlice &
  ToastSlice &
  QuickSlice &
  OverlaysSlice &
  AccountSlice &
  ClientSlice &
  EnginesSlice &
  CurrentDocumentSlice &
  MultiDrawingSlice &
  SheetSetsSlice &
  SelectionSlice &
  PrintDefaultsSlice &
  OverridesSlice &
  PublishingSlice &
  ResultsSlice;

export interface MainWindowStateInput extends AppearanceSliceInput, RouteSliceInput {
  initialNavigationRevision: number;
  currentClientId: string;
}

export function useMainWindowState(input: MainWindowStateInput): MainWindowState {
  const appearance = useAppearanceSlice(input);
  const route = useRouteSlice(input);
  const chrome = useChromeSlice();
  const toast = useToastSlice();
  const quick = useQuickSlice();
  const overlays = useOverlaysSlice();
  const account = useAccountSlice({ onSignedIn: () => overlays.setShowLoginBlocker(false) });
  const baseClient = useClientSlice({ currentClientId: input.currentClientId });
  const engines = useEnginesSlice({ client: baseClient });
  const client = withPrintSettingsReadiness(baseClient, engines.printSettings.initializedClientId, engines.printSettings.selectedPrinter);
  const results = useResultsSlice();
  const sort = useSortState();
  // The one run of the window; the pages read whether it runs from its state.
  const { runs, run } = usePublishRun();
  const reveal = useResultsReveal(results);
  const currentDocument = useCurrentDocumentSlice({
    client,
    engines,
    lang: appearance.lang,
    triggerToast: toast.triggerToast,
    hideResultsToast: () => results.setShowResultsToast(false),
    sortOrder: sort.order,
    clearSort: sort.clearSort,
    activeTab: route.activeTab,
    printMode: route.printMode,
    reopenCounter: useReopenCounter(input.currentClientId),
    publishing: isRunActive(run),
  });
  const multiDrawingFields = useMultiDrawingSlice({ lang: appearance.lang, triggerToast: toast.triggerToast });
  const sheetSets = useSheetSetsSlice({
    lang: appearance.lang,
    activeTab: route.activeTab,
    currentClientId: input.currentClientId,
    selectedClient: client.selectedClient,
    triggerToast: toast.triggerToast,
  });
  const selection = useSelectionSlice({
    sort,
    activeTab: route.activeTab,
    printMode: route.printMode,
    locale: appearance.lang === "en" ? "en-US" : appearance.lang === "zht" ? "zh-TW" : "zh-CN",
    sheets: currentDocument.sheets,
    spaceFilter: currentDocument.spaceFilter,
    frameExtract: engines.frameExtract,
    multiFiles: multiDrawingFields.multiFiles,
    setMultiFiles: multiDrawingFields.setMultiFiles,
    sheetSetSelectedCount: selectedSheetCount(sheetSets.sheetSets),
  });
  const printDefaults = usePrintDefaultsSlice({ printSettings: engines.printSettings });
  const overrides = useOverridesSlice();
  const publishingSlice = usePublishingSlice({
    activeTab: route.activeTab,
    printMode: route.printMode,
    lang: appearance.lang,
    triggerToast: toast.triggerToast,
    client,
    engines,
    currentDocument,
    printDefaults,
    overrides,
    results,
    toggleSelectAll: selection.toggleSelectAll,
    runs,
    run,
    reveal,
    sheetSetImporting: sheetSets.dstImporting != null,
    sheetSetHasSelection: sheetSets.sheetSets.some(isUsableCard),
    sheetSetCards: sheetSets.sheetSets,
    sheetSetLayoutsReading: sheetSets.sheetSets.some((card) => card.loading && card.type !== "local_dst"),
    setCurrentUser: account.setCurrentUser,
  });
  const onStartBatchPublish = useBatchPublish({
    lang: appearance.lang,
    clientId: input.currentClientId,
    documentReady: client.isDocumentReady,
    multiFiles: multiDrawingFields.multiFiles,
    setMultiFiles: multiDrawingFields.setMultiFiles,
    triggerToast: toast.triggerToast,
    engine: engines.publishWorkflow,
    loader: engines.printSettings,
    deviceVal: printDefaults.deviceVal,
    styleVal: printDefaults.styleVal,
    customOutputPath: printDefaults.customOutputPath,
    closeAdvancedPanel: () => overrides.setShowAdvConfig(false),
    hideResultsToast: () => results.setShowResultsToast(false),
    host: useBatchPublishHost(runs, reveal, printDefaults, appearance.lang),
  });
  const multiDrawing = useMemo(() => ({ ...multiDrawingFields, onStartBatchPublish }), [multiDrawingFields, onStartBatchPublish]);

  const state = useMemo<MainWindowState>(
    () => ({
      ...appearance,
      ...route,
      ...chrome,
      ...toast,
      ...quick,
      ...overlays,
      ...account,
      ...client,
      ...engines,
      ...currentDocument,
      ...multiDrawing,
      ...sheetSets,
      ...selection,
      ...printDefaults,
      ...overrides,
      ...publishingSlice,
      ...results,
    }),
    [appearance, route, chrome, toast, quick, overlays, account, client, engines, currentDocument, multiDrawing,
      sheetSets, selection, printDefaults, overrides, publishingSlice, results],
  );

  useNamingPreviewSlice(state);
  useRecognitionVisitSlice(state);
  useShortcutsSlice(state);
  return state;
}
