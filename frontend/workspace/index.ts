// The workspace's engine surface: the main-window state and its context, the stores, the
// publish and recognition engines and the autosave queue. Its components (pages, dialogs, the
// state's provider) are in ui.ts, so a store or an engine that imports this loads no page.
export {
  MainWindowContext,
  createMainWindowStore,
  useMainWindow,
  useMainWindowContext,
  useMainWindowPick,
  useMainWindowRecord,
  MainWindowRecordContext,
  type MainWindowProviderProps,
  type MainWindowProviderValue,
  type MainWindowContextValue,
} from "./mainWindow/MainWindowProvider";
export { useMainWindowState, type MainWindowState, type MainWindowStateInput } from "./mainWindow/useMainWindowState";
export { sliceKeys, effectSlices, type DataSliceName } from "./mainWindow/sliceKeys";
export { documentKeyOf } from "./mainWindow/documentKey";
export { usePrintPreferencesStore, type PrintPreferencesState, type PrintPreferencesFields } from "./preferences/printPreferencesStore";
export { useCadPrintResourceStore, type CadPrintResourceState } from "./preferences/cadPrintResourceStore";
export type { NamingRule, OutputMode, PublishTarget } from "./preferences/namingRule";
export { usePublishProgressStore, type PublishProgressState } from "./progress/publishProgressStore";
export { usePublishOverrideStore, STYLE_FOLLOW, PAPER_FOLLOW, type PublishOverrideState } from "./overrides/publishOverrideStore";
export { useSheetSetPlotSettingsStore, type SheetSetPlotSettingsState } from "./sheetSets/sheetSetPlotSettingsStore";
export { pageValuesOf, pickPageValues, type MainWindowPageValues } from "./mainWindow/pageValues";
export { useFrameExtraction, type FrameExtraction } from "./recognition/useFrameExtraction";
export { FrameRecognizer, type RecognitionState, type RecognitionResult } from "./recognition/frameRecognizer";
export { buildRecognizedSheets, withHandPaper, type RecognizedSheet, type RecognitionSpace, type SheetStatus } from "./recognition/recognizedSheet";
export { usePublishWorkflow, type PublishWorkflow } from "./engine/usePublishWorkflow";
export { PublishEngine, type PublishEngineHooks } from "./engine/publishEngine";
export {
  UnmatchedPaperError,
  PUBLISH_BUSY_MESSAGE,
  type PublishOverrides,
  type NamingFrame,
  type PublishArtifact,
  type PublishArtifactPage,
  type PublishRunResult,
  type PublishRunReport,
  type WorkflowProgress,
  type SingleTemplate,
  type MergeTemplate,
} from "./engine/types";
export { printSettingsAutosave } from "./preferences/autosaveInstance";
export { PrintSettingsAutosave, type AutosaveField, type AutosavePatch, type AutosaveStatus, type AutosaveSnapshot } from "./preferences/printSettingsAutosave";
