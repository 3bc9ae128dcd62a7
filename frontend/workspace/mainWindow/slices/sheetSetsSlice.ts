import { useMemo } from "react";

import { useStateRecord, type StateRecord } from "../../../frame/lib/stateRecord";
import type { CadClientInfo } from "../../../plot/types";
import { useSheetSetSources, type SheetSetSources } from "../../sheetSets/useSheetSetSources";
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

/** The running import, shown by the import overlay; null while idle. */
export interface DstImportState {
  active: boolean;
  /** 0 to 100. */
  progress: number;
  name: string;
  phase: string;
  totalItems: number;
}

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

export type SheetSetFieldRecord = StateRecord<SheetSetFields>;

export type SheetSetsSlice = SheetSetFieldRecord & SheetSetSources & {
  totalLoadedItems: number;
  toggleSheetSetChecked(cardId: string): void;
  toggleSheetSetSheet(cardId: string, sheetId: string): void;
  toggleSheetSetDiscipline(cardId: string, disciplineId: string): void;
  toggleSheetSetAll(cardId: string): void;
  toggleSheetSetAccordion(cardId: string): void;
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
