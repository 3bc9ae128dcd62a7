// The selected CAD client's printers, plot styles and papers, filled by the frame.
import { create } from "zustand";

import type { PaperRecord } from "../../plot/types";

export interface CadPrintResourceFields {
  printerList: string[];
  styleList: string[];
  paperList: PaperRecord[];
}

export interface CadPrintResourceState extends CadPrintResourceFields {
  setPrinterList(list: string[]): void;
  setStyleList(list: string[]): void;
  setPaperList(list: PaperRecord[]): void;
  hydrateCadData(patch: Partial<CadPrintResourceFields>): void;
}

export const useCadPrintResourceStore = create<CadPrintResourceState>()((set) => ({
  printerList: [],
  styleList: [],
  paperList: [],
  setPrinterList: (printerList) => set({ printerList }),
  setStyleList: (styleList) => set({ styleList }),
  setPaperList: (paperList) => set({ paperList }),
  hydrateCadData: (patch) => set(patch),
}));
