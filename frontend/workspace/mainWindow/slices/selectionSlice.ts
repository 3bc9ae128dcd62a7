import { useMemo } from "react";

import { useStateRecord, type StateRecord } from "../../../frame/lib/stateRecord";
import { noop } from "./noop";

interface SelectionFields {
  /** The sorted column; -1 for none. */
  sortCol: number;
  sortAsc: boolean;
  animateRows: boolean;
}

export type SelectionSlice = StateRecord<SelectionFields> & {
  selectedCount: number;
  isAllSelected: boolean;
  toggleSelectAll(selected: boolean): void;
  toggleSelectRow(id: string): void;
  handleSort(column: number): void;
};

export function initialSelectionFields(): SelectionFields {
  return { sortCol: -1, sortAsc: true, animateRows: true };
}

export function useSelectionSlice(): SelectionSlice {
  const fields = useStateRecord(initialSelectionFields);
  return useMemo(
    () => ({ ...fields, selectedCount: 0, isAllSelected: false, toggleSelectAll: noop, toggleSelectRow: noop, handleSort: noop }),
    [fields],
  );
}
