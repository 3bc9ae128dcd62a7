import { useCallback, useMemo, useState, type Dispatch, type SetStateAction } from "react";

import { nextSort, sortedOrder } from "../../currentDocument/currentDocumentRules";
import type { FrameExtraction } from "../../recognition/useFrameExtraction";
import type { MultiFile } from "./multiDrawingSlice";
import type { SheetRow, SpaceFilter } from "./currentDocumentSlice";
import { useLatest } from "../useLatest";

export interface SortState {
  /** The sorted column; -1 for none. */
  sortCol: number;
  sortAsc: boolean;
  /** Row ids in the sorted order of the current-document rows. */
  order: string[];
}

export interface SortControl extends SortState {
  setSortCol: Dispatch<SetStateAction<number>>;
  setSortAsc: Dispatch<SetStateAction<boolean>>;
  setOrder: Dispatch<SetStateAction<string[]>>;
  clearSort(): void;
}

/** The sort state shared by the current-document rows and the selection operations. */
export function useSortState(): SortControl {
  const [sortCol, setSortCol] = useState(-1);
  const [sortAsc, setSortAsc] = useState(true);
  const [order, setOrder] = useState<string[]>([]);
  const clearSort = useCallback(() => {
    setSortCol(-1);
    setSortAsc(true);
    setOrder([]);
  }, []);
  return useMemo(() => ({ sortCol, sortAsc, order, setSortCol, setSortAsc, setOrder, clearSort }), [sortCol, sortAsc, order, clearSort]);
}

export interface SelectionSlice {
  sortCol: number;
  setSortCol: Dispatch<SetStateAction<number>>;
  sortAsc: boolean;
  setSortAsc: Dispatch<SetStateAction<boolean>>;
  animateRows: boolean;
  setAnimateRows: Dispatch<SetStateAction<boolean>>;
  selectedCount: number;
  isAllSelected: boolean;
  toggleSelectAll(selected: boolean): void;
  toggleSelectRow(id: string): void;
  handleSort(column: number): void;
}

export interface SelectionSliceInput {
  sort: SortControl;
  activeTab: string;
  printMode: string;
  locale: string;
  sheets: SheetRow[];
  spaceFilter: SpaceFilter;
  frameExtract: FrameExtraction;
  multiFiles: MultiFile[];
  setMultiFiles: Dispatch<SetStateAction<MultiFile[]>>;
  /** Selected sheets of the usable sheet-set cards; the count on the sheet-set page. */
  sheetSetSelectedCount: number;
}

const isSelected = (v: object) => (v as { selected?: unknown }).selected === true;

/** The rows the selection counts on the current-document page: those of the space filter, all for "all". */
export function selectionScope(rows: readonly SheetRow[], filter: SpaceFilter): SheetRow[] {
  return filter === "all" ? [...rows] : rows.filter((r) => r.space === filter);
}

export function useSelectionSlice(input: SelectionSliceInput): SelectionSlice {
  const [animateRows, setAnimateRows] = useState(true);
  const latest = useLatest(input);
  const { sort, activeTab, printMode, sheets, spaceFilter, multiFiles } = input;
  const multiPage = activeTab === "model" && printMode === "single";
  const scope = multiPage ? multiFiles : selectionScope(sheets, spaceFilter);
  const selectedCount =
    activeTab === "sheetset" ? input.sheetSetSelectedCount
    : multiPage ? multiFiles.filter(isSelected).length
    : sheets.filter(isSelected).length;
  const isAllSelected = scope.length > 0 && scope.every(isSelected);

  const toggleSelectAll = useCallback((selected: boolean) => {
    const s = latest.current;
    setAnimateRows(false);
    if (s.activeTab === "model" && s.printMode === "single") {
      s.setMultiFiles((files) => files.map((f) => ({ ...f, selected })));
      return;
    }
    s.frameExtract.toggleSelectAll(selected);
  }, [latest]);

  const toggleSelectRow = useCallback((id: string) => {
    const s = latest.current;
    setAnimateRows(false);
    if (s.activeTab === "model" && s.printMode === "single") {
      s.setMultiFiles((files) => files.map((f) => (f.id === id ? { ...f, selected: !isSelected(f) } : f)));
      return;
    }
    s.frameExtract.toggleSelectRow(id);
  }, [latest]);

  const handleSort = useCallback((column: number) => {
    const s = latest.current;
    setAnimateRows(false);
    const next = nextSort({ column: s.sort.sortCol, ascending: s.sort.sortAsc }, column);
    s.sort.setSortCol(next.column);
    s.sort.setSortAsc(next.ascending);
    if (s.activeTab === "model" && s.printMode === "single") {
      if (column !== 2 && column !== 3) return;
      const key = column === 2 ? "name" : "filePath";
      const collator = new Intl.Collator(s.locale || "en-US");
      s.setMultiFiles((files) =>
        [...files].sort((a, b) => (next.ascending ? 1 : -1) * collator.compare(String(a[key] ?? ""), String(b[key] ?? ""))),
      );
      return;
    }
    s.sort.setOrder(sortedOrder(s.sheets, column, next.ascending, s.locale));
  }, [latest]);

  return useMemo(
    () => ({
      sortCol: sort.sortCol,
      setSortCol: sort.setSortCol,
      sortAsc: sort.sortAsc,
      setSortAsc: sort.setSortAsc,
      animateRows,
      setAnimateRows,
      selectedCount,
      isAllSelected,
      toggleSelectAll,
      toggleSelectRow,
      handleSort,
    }),
    [sort, animateRows, selectedCount, isAllSelected, toggleSelectAll, toggleSelectRow, handleSort],
  );
}
