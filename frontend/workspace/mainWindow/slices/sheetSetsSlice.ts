import { useMemo } from "react";

import { useStateRecord, type StateRecord } from "../../../frame/lib/stateRecord";
import type { CadClientInfo } from "../../../plot/types";
import { useSheetSetSources, type DstImportState } from "../../sheetSets/useSheetSetSources";
import type { RecentSheetSetFile, SheetSetCard, SheetSetPropertyTarget } from "../../sheetSets/cardModel";
import {
  toggleCardAll,
  toggleCardChecked,
  toggleCardGroup,
  toggleCardOpen,
  toggleCardSheet,
} from "../../sheetSets/cardSelection";

export type { RecentSheetSetFile, SheetSetCard };

export type { SheetSetPropertyTarget };

export type { DstImportState };

export type DrawerViewMode = "card" | "compact";

interface SheetSetFields {
  sheetSets: SheetSetCard[];
  collapsedDisciplines: Record<string, boolean>;
  activeSheetSetIdForDrawer: string | null;
  activeSheetSetIdForProperties: string | null;
  activeSheetSetPropertyTarget: SheetSetPropertyTarget | null;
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
  toggleSheetSetAccordion(cardId: string): void;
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

export interface SheetSetsSliceInput {
  lang: string;
  activeTab: string;
  currentClientId: string;
  selectedClient: CadClientInfo | null;
  triggerToast(type: string, message: string): void;
}

export function useSheetSetsSlice(input: SheetSetsSliceInput): SheetSetsSlice {
  const fields = useStateRecord(initialSheetSetFields);
  const { setSheetSets } = fields;
  const sources = useSheetSetSources({ ...input, ...fields });
  const totalLoadedItems = useMemo(() => fields.sheetSets.reduce((n, c) => n + c.sheetCount, 0), [fields.sheetSets]);
  return useMemo(
    () => ({
      ...fields,
      totalLoadedItems,
      toggleSheetSetChecked: (id: string) => setSheetSets((cards) => toggleCardChecked(cards, id)),
      toggleSheetSetSheet: (id: string, sheetId: string) => setSheetSets((cards) => toggleCardSheet(cards, id, sheetId)),
      toggleSheetSetDiscipline: (id: string, groupId: string) => setSheetSets((cards) => toggleCardGroup(cards, id, groupId)),
      toggleSheetSetAll: (id: string) => setSheetSets((cards) => toggleCardAll(cards, id)),
      toggleSheetSetAccordion: (id: string) => setSheetSets((cards) => toggleCardOpen(cards, id)),
      ...sources,
    }),
    [fields, setSheetSets, totalLoadedItems, sources],
  );
}
