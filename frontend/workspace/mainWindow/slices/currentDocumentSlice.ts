import { useMemo } from "react";

import { useStateRecord, type StateRecord } from "../../../frame/lib/stateRecord";
import { noop } from "./noop";

/** A recognised frame row of the current-document page. */
export type SheetRow = { id: string } & Record<string, unknown>;

export type SpaceFilter = "all" | "model" | "paper";

export interface VisibleColumns {
  frameSize: boolean;
  ratio: boolean;
  paper: boolean;
  space: boolean;
  status: boolean;
}

/** The open document differs from the one the rows were recognised from. */
export type DocumentMismatch = Record<string, unknown>;

export type RefreshMode = "model" | "paper" | "current";

interface CurrentDocumentFields {
  dwgTitle: string;
  dwgPath: string;
  sheets: SheetRow[];
  spaceFilter: SpaceFilter;
  visibleColumns: VisibleColumns;
  showColumnCustomizer: boolean;
  isRefreshing: boolean;
  isTableLoading: boolean;
  isBannerDismissed: boolean;
  documentMismatch: DocumentMismatch | null;
  activeRowFormatSelect: string | null;
}

export type CurrentDocumentSlice = StateRecord<CurrentDocumentFields> & {
  filteredSheets: SheetRow[];
  filteredSelectedCount: number;
  batchColumnsCount: number;
  hasUnmatchedSheets: boolean;
  bannerTitle: string;
  bannerDetails: string;
  bannerBtnText: string;
  closeDocumentMismatch(): void;
  refreshDocumentAfterMismatch(): void;
  handleRefreshDwg(mode?: RefreshMode): void;
  onRowPaperChange(id: string, paper: string): void;
  onRowsPaperChange(ids: string[], paper: string): void;
  selectOnlySheet(id: string): void;
  handleToggleFormatSelect(id: string): void;
  handleFormatChange(id: string, paper: string): void;
};

export function initialCurrentDocumentFields(): CurrentDocumentFields {
  return {
    dwgTitle: "",
    dwgPath: "",
    sheets: [],
    spaceFilter: "model",
    visibleColumns: { frameSize: true, ratio: true, paper: true, space: true, status: true },
    showColumnCustomizer: false,
    isRefreshing: false,
    isTableLoading: false,
    isBannerDismissed: false,
    documentMismatch: null,
    activeRowFormatSelect: null,
  };
}

/** Three fixed columns and each visible optional one. */
export function batchColumnsCountOf(columns: VisibleColumns): number {
  return 3 + Object.values(columns).filter(Boolean).length;
}

export function useCurrentDocumentSlice(): CurrentDocumentSlice {
  const fields = useStateRecord(initialCurrentDocumentFields);
  return useMemo(
    () => ({
      ...fields,
      filteredSheets: [],
      filteredSelectedCount: 0,
      batchColumnsCount: batchColumnsCountOf(fields.visibleColumns),
      hasUnmatchedSheets: false,
      bannerTitle: "",
      bannerDetails: "",
      bannerBtnText: "",
      closeDocumentMismatch: noop,
      refreshDocumentAfterMismatch: noop,
      handleRefreshDwg: noop,
      onRowPaperChange: noop,
      onRowsPaperChange: noop,
      selectOnlySheet: noop,
      handleToggleFormatSelect: noop,
      handleFormatChange: noop,
    }),
    [fields],
  );
}
