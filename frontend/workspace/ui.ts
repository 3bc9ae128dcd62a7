// The workspace's components: the state's provider, the pages with their providers and the
// dialogs of the dialog layer, for the layer that mounts them.
export { MainWindowProvider } from "./mainWindow/MainWindowProvider";
export { ModelSpacePrintProvider, ModelSpacePrintPage, useModelSpacePrint, modelSpacePrintKeys, type ModelSpacePrintValue } from "./currentDocument/ModelSpacePrintPage";
export { BatchModelPrintProvider, BatchModelPrintPage, useBatchModelPrint, batchModelPrintKeys, type BatchModelPrintValue } from "./batch/BatchModelPrintPage";
export { SheetSetPublishProvider, SheetSetPublishPage, useSheetSetPublish, sheetSetPublishKeys, type SheetSetPublishValue } from "./sheetSets/SheetSetPublishPage";
export { PublishHistoryProvider, PublishHistoryPage, usePublishHistory, publishHistoryKeys, type PublishHistoryValue } from "./history/PublishHistoryPage";
export { PublishProgressModal } from "./progress/PublishProgressModal";
export { ResultsToast } from "./results/ResultsToast";
export { ResultsReportModal } from "./results/ResultsReportModal";
export { DocumentMismatchDialog } from "./currentDocument/DocumentMismatchDialog";
export { DstImportOverlay } from "./sheetSets/DstImportOverlay";
