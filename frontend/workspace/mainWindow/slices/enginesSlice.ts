import { useMemo } from "react";

import type { PaperRecord } from "../../../plot/types";

export interface PrintSettingsInitializationError {
  kind: string;
  empty: boolean;
}

/** The print-settings loader of the current client. */
export interface PrintSettingsLoader {
  printerList: string[];
  styleList: string[];
  paperList: PaperRecord[];
  selectedPrinter: string;
  selectedStyle: string;
  selectedPaper: string;
  saveDir: string;
  loadingPrinters: boolean;
  loadingStyles: boolean;
  loadingPapers: boolean;
  initializedClientId: string | null;
  initializationError: PrintSettingsInitializationError | null;
  selectPrinter(name: string): void;
  selectStyle(name: string): void;
  selectPaper(name: string): void;
  setSaveDir(path: string): void;
  loadPapers(printer?: string): void;
  retryInitialization(): void;
}

/** The publish engine; its operations come with the publish flows. */
export type PublishWorkflow = Record<string, unknown>;

export interface FrameExtractCache {
  clear(): void;
}

export interface EnginesSlice {
  printSettings: PrintSettingsLoader;
  publishWorkflow: PublishWorkflow;
  frameExtract: FrameExtractCache;
}

const noop = () => {};

export function initialPrintSettings(): PrintSettingsLoader {
  return {
    printerList: [],
    styleList: [],
    paperList: [],
    selectedPrinter: "DWG To PDF.pc3",
    selectedStyle: "monochrome.ctb",
    selectedPaper: "",
    saveDir: "",
    loadingPrinters: false,
    loadingStyles: false,
    loadingPapers: false,
    initializedClientId: null,
    initializationError: null,
    selectPrinter: noop,
    selectStyle: noop,
    selectPaper: noop,
    setSaveDir: noop,
    loadPapers: noop,
    retryInitialization: noop,
  };
}

export function useEnginesSlice(): EnginesSlice {
  return useMemo(() => ({ printSettings: initialPrintSettings(), publishWorkflow: {}, frameExtract: { clear: noop } }), []);
}
