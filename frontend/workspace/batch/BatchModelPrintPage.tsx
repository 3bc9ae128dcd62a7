import type { MainWindowPageValues } from "../mainWindow/pageValues";
import { createPageContext } from "../mainWindow/pageContext";

/** The page values the multi-drawing page reads. */
export const batchModelPrintKeys = [
  "printMode", "setPrintMode", "multiFiles", "setMultiFiles", "selectedCount", "isTableLoading",
  "isAllSelected", "toggleSelectAll", "sortCol", "sortAsc", "handleSort", "toggleSelectRow",
  "handleRemoveFile", "showAdvConfig", "setShowAdvConfig", "publishSuccess", "isPublishDisabled",
  "printEntryPhase", "onStartBatchPublish",
] as const satisfies readonly (keyof MainWindowPageValues)[];

export type BatchModelPrintValue = Pick<MainWindowPageValues, (typeof batchModelPrintKeys)[number]> & {
  isPublishPreparing: boolean;
  suspendBackgroundAnimations: boolean;
};

const page = createPageContext<BatchModelPrintValue>("BatchModelPrintProvider");

export const BatchModelPrintProvider = page.Provider;
export const useBatchModelPrint = page.usePage;

/** The multi-drawing batch page; built with the batch feature. */
export function BatchModelPrintPage(): null {
  useBatchModelPrint();
  return null;
}
