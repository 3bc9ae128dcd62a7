import type { MainWindowPageValues } from "../mainWindow/pageValues";
import { createPageContext } from "../mainWindow/pageContext";

/** The page values the current-document page reads. */
export const modelSpacePrintKeys = [
  "printMode", "setPrintMode", "dwgTitle", "dwgPath", "filteredSheets", "setSheets", "sheets",
  "handleRefreshDwg", "isRefreshing", "isTableLoading", "spaceFilter", "setSpaceFilter", "paperList",
  "onRowPaperChange", "onRowsPaperChange", "selectOnlySheet", "showColumnCustomizer", "setShowColumnCustomizer",
  "visibleColumns", "setVisibleColumns", "hasUnmatchedSheets", "isBannerDismissed", "setIsBannerDismissed",
  "bannerTitle", "bannerDetails", "bannerBtnText", "setShowAdvConfig", "isAllSelected", "toggleSelectAll",
  "sortCol", "sortAsc", "handleSort", "activeRowFormatSelect", "animateRows", "handleToggleFormatSelect",
  "handleFormatChange", "toggleSelectRow", "batchColumnsCount", "showAdvConfig", "publishSuccess",
  "isPublishDisabled", "publishDisabledReason", "printEntryPhase", "handleStartPublish", "selectedCount",
  "filteredSelectedCount",
] as const satisfies readonly (keyof MainWindowPageValues)[];

export type ModelSpacePrintValue = Pick<MainWindowPageValues, (typeof modelSpacePrintKeys)[number]> & {
  /** A publish is being prepared or runs. */
  isPublishPreparing: boolean;
  /** The progress dialog is up: decorative animations pause. */
  suspendBackgroundAnimations: boolean;
};

const page = createPageContext<ModelSpacePrintValue>("ModelSpacePrintProvider");

export const ModelSpacePrintProvider = page.Provider;
export const useModelSpacePrint = page.usePage;

/** The current-document printing page; built with the current-document feature. */
export function ModelSpacePrintPage(): null {
  useModelSpacePrint();
  return null;
}
