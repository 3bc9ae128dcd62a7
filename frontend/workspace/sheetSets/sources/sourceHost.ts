// What every sheet-set source shares: the window's newest sheet-set fields, the card list as
// the last change left it, the query client, whether the window's state is still up, and the
// page's texts and toast.
import { useCallback, useLayoutEffect, useMemo, useRef, type RefObject } from "react";
import type { QueryClient } from "@tanstack/react-query";

import { useMountedRef } from "../../../frame/lib/staleness";
import { usePlotQueryClient } from "../../../plot/query/queryClient";
import { usePlotRuntimeStore } from "../../../plot/runtimeStore";
import { useLatest } from "../../mainWindow/useLatest";
import type { SheetSetFieldRecord, SheetSetsSliceInput } from "../../mainWindow/slices/sheetSetsSlice";
import type { SheetSetCard } from "../cardModel";
import { catalogueText } from "../catalogueText";
import { sheetSetText } from "../texts";

/** What the sources read and change of the main window's sheet-set fields. */
export type SheetSetSourcesInput = SheetSetsSliceInput &
  Pick<
    SheetSetFieldRecord,
    | "sheetSets" | "setSheetSets" | "setRecentSheetSetFiles" | "setRecentSheetSetFilesLoading" | "setDstImporting"
    | "activeSheetSetIdForDrawer" | "setActiveSheetSetIdForDrawer" | "activeSheetSetIdForProperties"
    | "setActiveSheetSetIdForProperties" | "activeSheetSetPropertyTarget" | "setActiveSheetSetPropertyTarget"
    | "activeSetActionsId" | "setActiveSetActionsId" | "setShowImportDropdown"
  >;

type Values = Record<string, string | number>;

export interface SourceHost {
  latest: RefObject<SheetSetSourcesInput>;
  /** The card list as the last applied change left it, for reads between renders. */
  cards: { readonly current: SheetSetCard[] };
  setCards(change: (cards: SheetSetCard[]) => SheetSetCard[]): void;
  /** False once the window's state is torn down: every pending result is dropped. */
  mounted: { readonly current: boolean };
  queries: QueryClient;
  t(key: string, values?: Values): string;
  own(key: Parameters<typeof sheetSetText>[0], values?: Values): string;
  toast(type: string, message: string): void;
}

export const instanceOf = () => usePlotRuntimeStore.getState().runtime?.instanceId ?? "";

export function useSourceHost(input: SheetSetSourcesInput): SourceHost {
  const latest = useLatest(input);
  const queries = usePlotQueryClient();
  const mounted = useMountedRef();
  const cards = useRef(input.sheetSets);
  const { sheetSets } = input;
  useLayoutEffect(() => {
    cards.current = sheetSets;
  }, [sheetSets]);

  const setCards = useCallback(
    (change: (cards: SheetSetCard[]) => SheetSetCard[]) => {
      latest.current.setSheetSets((list) => {
        const next = change(list);
        cards.current = next;
        return next;
      });
    },
    [latest],
  );

  return useMemo(
    () => ({
      latest,
      cards,
      setCards,
      mounted,
      queries,
      t: (key, values) => catalogueText(latest.current.lang, key, values),
      own: (key, values) => sheetSetText(key, latest.current.lang, values),
      toast: (type, message) => latest.current.triggerToast(type, message),
    }),
    [latest, setCards, mounted, queries],
  );
}
