// The main-window record's namespace in one place: every slice's keys, in the order the
// slices are merged. The compiler checks each list against its slice's type, both ways;
// a test checks that the lists are disjoint and that the provider's record is their union.
import type { AccountSlice } from "../../account";
import type {
  AppearanceSlice,
  ChromeSlice,
  OverlaysSlice,
  QuickSlice,
  RouteSlice,
  ToastSlice,
} from "../../frame/mainWindow";
import type { ClientSlice } from "./slices/clientSlice";
import type { CurrentDocumentSlice } from "./slices/currentDocumentSlice";
import type { EnginesSlice } from "./slices/enginesSlice";
import type { MultiDrawingSlice } from "./slices/multiDrawingSlice";
import type { OverridesSlice } from "./slices/overridesSlice";
import type { PrintDefaultsSlice } from "./slices/printDefaultsSlice";
import type { PublishingSlice } from "./slices/publishingSlice";
import type { ResultsSlice } from "./slices/resultsSlice";
import type { SelectionSlice } from "./slices/selectionSlice";
import type { SheetSetsSlice } from "./slices/sheetSetsSlice";

type Complete<T, L extends readonly PropertyKey[]> = [Exclude<keyof T, L[number]>] extends [never]
  ? L
  : { missingKeys: Exclude<keyof T, L[number]> };

/** A slice's key list: every listed key exists in the slice, and no key of the slice is left out. */
const keysOf =
  <T>() =>
  <const L extends readonly (keyof T & string)[]>(list: L & Complete<T, L>): L =>
    list;

export const sliceKeys = {
  appearance: keysOf<AppearanceSlice>()(["lang", "setLang", "isDarkMode", "setIsDarkMode", "t", "onLogoutToDiagnostics"]),
  route: keysOf<RouteSlice>()([
    "activeTab", "setActiveTab", "printMode", "setPrintMode", "activeSettingsSubTab", "setActiveSettingsSubTab",
    "navigationPreferences", "switchMainRoute", "openWorkspaceDestination", "openCurrentDocumentAndRecognize",
    "handleChooseWorkflow",
  ]),
  chrome: keysOf<ChromeSlice>()(["windowStyle", "windowCtrl", "isMaximized", "isAlwaysOnTop", "headerT", "mainWindowRef"]),
  toast: keysOf<ToastSlice>()(["toast", "setToast", "triggerToast"]),
  quick: keysOf<QuickSlice>()([
    "isDockCollapsed", "setIsDockCollapsed", "showQuickCommandBar", "setShowQuickCommandBar",
    "quickSearchQuery", "setQuickSearchQuery", "selectedQuickIndex", "setSelectedQuickIndex",
    "showOnboarding", "setShowOnboarding", "onboardingRemember", "setOnboardingRemember",
    "selectedOnboardingCard", "setSelectedOnboardingCard",
  ]),
  overlays: keysOf<OverlaysSlice>()([
    "showCadPopover", "setShowCadPopover", "showUserPopover", "setShowUserPopover",
    "showNotificationPopover", "setShowNotificationPopover", "showHelpPopover", "setShowHelpPopover",
    "isHelpMaximized", "setIsHelpMaximized", "showLoginBlocker", "setShowLoginBlocker",
    "showAboutModal", "setShowAboutModal", "activeDropdown", "setActiveDropdown",
    "activeSettingsDropdown", "setActiveSettingsDropdown",
  ]),
  account: keysOf<AccountSlice>()(["currentUser", "setCurrentUser", "refreshAccount", "appVersion", "releaseDate"]),
  client: keysOf<ClientSlice>()([
    "currentClientId", "selectedClient", "documentKey", "isDocumentReady", "documentIdentity", "connectionIdentity",
    "isPrintSettingsReady", "recognitionContextKey",
  ]),
  engines: keysOf<EnginesSlice>()(["printSettings", "publishWorkflow", "frameExtract"]),
  currentDocument: keysOf<CurrentDocumentSlice>()([
    "dwgTitle", "setDwgTitle", "dwgPath", "setDwgPath", "sheets", "setSheets", "spaceFilter", "setSpaceFilter",
    "filteredSheets", "filteredSelectedCount", "visibleColumns", "setVisibleColumns", "batchColumnsCount",
    "showColumnCustomizer", "setShowColumnCustomizer", "isRefreshing", "setIsRefreshing",
    "isTableLoading", "setIsTableLoading", "hasUnmatchedSheets", "isBannerDismissed", "setIsBannerDismissed",
    "bannerTitle", "bannerDetails", "bannerBtnText", "documentMismatch", "setDocumentMismatch",
    "closeDocumentMismatch", "refreshDocumentAfterMismatch", "handleRefreshDwg", "onRowPaperChange",
    "onRowsPaperChange", "selectOnlySheet", "activeRowFormatSelect", "setActiveRowFormatSelect",
    "handleToggleFormatSelect", "handleFormatChange",
  ]),
  multiDrawing: keysOf<MultiDrawingSlice>()([
    "multiFiles", "setMultiFiles", "handleRemoveFile", "onStartBatchPublish",
    "showModelImportDropdown", "setShowModelImportDropdown",
  ]),
  sheetSets: keysOf<SheetSetsSlice>()([
    "sheetSets", "setSheetSets", "collapsedDisciplines", "setCollapsedDisciplines",
    "toggleSheetSetChecked", "toggleSheetSetSheet", "toggleSheetSetDiscipline", "toggleSheetSetAll",
    "toggleSheetSetAccordion", "removeSheetSetCard", "totalLoadedItems",
    "activeSheetSetIdForDrawer", "setActiveSheetSetIdForDrawer",
    "activeSheetSetIdForProperties", "setActiveSheetSetIdForProperties",
    "activeSheetSetPropertyTarget", "setActiveSheetSetPropertyTarget",
    "drawerViewMode", "setDrawerViewMode", "activeSetActionsId", "setActiveSetActionsId",
    "showImportDropdown", "setShowImportDropdown",
    "recentSheetSetFiles", "setRecentSheetSetFiles", "recentSheetSetFilesLoading", "setRecentSheetSetFilesLoading",
    "dstImporting", "setDstImporting",
    "handleRefreshRecentSheetSetFiles", "handleAddLocalDst", "handleAddLocalDstPaths", "handleAddCurrentDwg",
    "handleAddDwgPaths", "handleAddDwgFiles", "handleImportSheetSetArchive", "handleImportSheetSetArchivePaths",
    "handleImportRecentSheetSetFile", "handleReloadSheetSet",
  ]),
  selection: keysOf<SelectionSlice>()([
    "selectedCount", "isAllSelected", "toggleSelectAll", "toggleSelectRow",
    "sortCol", "setSortCol", "sortAsc", "setSortAsc", "handleSort", "animateRows", "setAnimateRows",
  ]),
  printDefaults: keysOf<PrintDefaultsSlice>()([
    "deviceVal", "setDeviceVal", "styleVal", "setStyleVal", "defaultPaperSize", "setDefaultPaperSize",
    "customOutputPath", "setCustomOutputPath", "outputPathsHistory", "setOutputPathsHistory",
    "outputMode", "setOutputMode", "namingRulesPool", "setNamingRulesPool",
    "activeNamingRuleId", "setActiveNamingRuleId", "namingRule", "setNamingRule", "fetchTemplates",
    "isApplyingConfig", "setIsApplyingConfig", "isSavingSettings", "setIsSavingSettings",
    "showPathHistoryDropdown", "setShowPathHistoryDropdown", "showPathSelectorPopover", "setShowPathSelectorPopover",
    "pathHistoryRef", "pathSelectorRef",
  ]),
  overrides: keysOf<OverridesSlice>()(["showAdvConfig", "setShowAdvConfig", "advConfigRef"]),
  publishing: keysOf<PublishingSlice>()([
    "handleStartPublish", "handleAbortPublish", "handleClosePublishProgress", "isPublishDisabled",
    "publishDisabledReason", "isPrintOperationActive", "printEntryPhase", "publishSuccess",
    "showAbortModal", "setShowAbortModal",
  ]),
  results: keysOf<ResultsSlice>()([
    "showResultsToast", "setShowResultsToast", "showResultsReportModal", "setShowResultsReportModal",
    "resultsInfo", "setResultsInfo",
  ]),
} as const;

export type DataSliceName = keyof typeof sliceKeys;

/** The effect slices, run after the data slices with the merged record; they add no keys. */
export const effectSlices = ["namingPreview", "recognitionVisit", "shortcuts"] as const;
