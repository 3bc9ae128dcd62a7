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
import { useClientSlice, type ClientSlice } from "./slices/clientSlice";
import { useCurrentDocumentSlice, type CurrentDocumentSlice } from "./slices/currentDocumentSlice";
import { useEnginesSlice, type EnginesSlice } from "./slices/enginesSlice";
import { useMultiDrawingSlice, type MultiDrawingSlice } from "./slices/multiDrawingSlice";
import { useNamingPreviewSlice } from "./slices/namingPreviewSlice";
import { useOverridesSlice, type OverridesSlice } from "./slices/overridesSlice";
import { usePrintDefaultsSlice, type PrintDefaultsSlice } from "./slices/printDefaultsSlice";
import { usePublishingSlice, type PublishingSlice } from "./slices/publishingSlice";
import { useResultsSlice, type ResultsSlice } from "./slices/resultsSlice";
import { useSelectionSlice, type SelectionSlice } from "./slices/selectionSlice";
import { useSheetSetsSlice, type SheetSetsSlice } from "./slices/sheetSetsSlice";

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
  const account = useAccountSlice();
  const client = useClientSlice({ currentClientId: input.currentClientId });
  const engines = useEnginesSlice({ currentClientId: input.currentClientId });
  const currentDocument = useCurrentDocumentSlice();
  const multiDrawing = useMultiDrawingSlice({ lang: appearance.lang, triggerToast: toast.triggerToast });
  const sheetSets = useSheetSetsSlice();
  const selection = useSelectionSlice();
  const printDefaults = usePrintDefaultsSlice();
  const overrides = useOverridesSlice();
  const publishing = usePublishingSlice();
  const results = useResultsSlice();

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
      ...publishing,
      ...results,
    }),
    [appearance, route, chrome, toast, quick, overlays, account, client, engines, currentDocument, multiDrawing,
      sheetSets, selection, printDefaults, overrides, publishing, results],
  );

  useNamingPreviewSlice(state);
  useRecognitionVisitSlice(state);
  useShortcutsSlice(state);
  return state;
}
