import { useMemo } from "react";

import { useStateRecord, type StateRecord } from "../../../frame/lib/stateRecord";
import { noop, noopAsync } from "./noop";

/** A sheet-set card of the sheet-set page. */
export type SheetSetCard = { id: string } & Record<string, unknown>;

/** A recently imported sheet-set source. */
export type RecentSheetSetFile = { kind: "dwg" | "dst"; path: string } & Record<string, unknown>;

/** The running import, shown by the import overlay; null while idle. */
export interface DstImportState {
  active: boolean;
  /** 0 to 100. */
  progress: number;
  name: string;
  phase: string;
  totalItems: number;
}

export type DrawerViewMode = "compact" | "detailed";

interface SheetSetFields {
  sheetSets: SheetSetCard[];
  collapsedDisciplines: Record<string, boolean>;
  activeSheetSetIdForDrawer: string | null;
  activeSheetSetIdForProperties: string | null;
  activeSheetSetPropertyTarget: string | null;
  drawerViewMode: DrawerViewMode;
  activeSetActionsId: string | null;
  showImportDropdown: boolean;
  recentSheetSetFiles: RecentSheetSetFile[];
  recentSheetSetFilesLoading: boolean;
  dstImporting: DstImportState | null;
}

export type SheetSetsSlice = StateRecord<SheetSetFields> & {
  totalLoadedItems: number;
  toggleSheetSetChecked(cardId: string): void;
  toggleSheetSetSheet(cardId: string, sheetId: string): void;
  toggleSheetSetDiscipline(cardId: string, disciplineId: string): void;
  toggleSheetSetAll(cardId: string): void;
  removeSheetSetCard(cardId: string): void;
  handleRefreshRecentSheetSetFiles(): Promise<void>;
  handleAddLocalDst(): Promise<void>;
  handleAddLocalDstPaths(paths: string[]): Promise<void>;
  handleAddCurrentDwg(): Promise<void>;
  handleAddDwgPaths(paths: string[]): Promise<void>;
  handleAddDwgFiles(): Promise<void>;
  handleImportSheetSetArchive(): Promise<void>;
  handleImportSheetSetArchivePaths(paths: string[]): Promise<void>;
  handleImportRecentSheetSetFile(recent: RecentSheetSetFile): Promise<void>;
  handleReloadSheetSet(cardId: string): Promise<void>;
};

export function initialSheetSetFields(): SheetSetFields {
  return {
    sheetSets: [],
    collapsedDisciplines: {},
    activeSheetSetIdForDrawer: null,
    activeSheetSetIdForProperties: null,
    activeSheetSetPropertyTarget: null,
    drawerViewMode: "compact",
    activeSetActionsId: null,
    showImportDropdown: false,
    recentSheetSetFiles: [],
    recentSheetSetFilesLoading: false,
    dstImporting: null,
  };
}

export function useSheetSetsSlice(): SheetSetsSlice {
  const fields = useStateRecord(initialSheetSetFields);
  return useMemo(
    () => ({
      ...fields,
      totalLoadedItems: 0,
      toggleSheetSetChecked: noop,
      toggleSheetSetSheet: noop,
      toggleSheetSetDiscipline: noop,
      toggleSheetSetAll: noop,
      removeSheetSetCard: noop,
      handleRefreshRecentSheetSetFiles: noopAsync,
      handleAddLocalDst: noopAsync,
      handleAddLocalDstPaths: noopAsync,
      handleAddCurrentDwg: noopAsync,
      handleAddDwgPaths: noopAsync,
      handleAddDwgFiles: noopAsync,
      handleImportSheetSetArchive: noopAsync,
      handleImportSheetSetArchivePaths: noopAsync,
      handleImportRecentSheetSetFile: noopAsync,
      handleReloadSheetSet: noopAsync,
    }),
    [fields],
  );
}
