import { useMemo } from "react";

import { useAppUIStore } from "../../../frame/appearance/appUIStore";
import { pickNamingRule } from "../../../naming";
import { usePlotRuntimeStore } from "../../../plot/runtimeStore";
import type { PaperRecord } from "../../../plot/types";
import { usePublishWorkflow, type PublishWorkflow } from "../../engine/usePublishWorkflow";
import type { MergeTemplate, SingleTemplate } from "../../engine/types";
import { useCadPrintResourceStore } from "../../preferences/cadPrintResourceStore";
import { usePrintPreferencesStore } from "../../preferences/printPreferencesStore";
import { usePublishProgressStore } from "../../progress/publishProgressStore";
import { useFrameExtraction, type FrameExtraction } from "../../recognition/useFrameExtraction";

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

export type { PublishWorkflow };

export interface EnginesSlice {
  printSettings: PrintSettingsLoader;
  publishWorkflow: PublishWorkflow;
  frameExtract: FrameExtraction;
}

export interface EnginesSliceInput {
  currentClientId: string;
}

const noop = () => {};

export interface ModelTemplates {
  singleTemplate?: SingleTemplate;
  mergeTemplate?: MergeTemplate;
}

/** The formulas of the model rule with the default id (else the first that fits the output mode). */
export function modelTemplatesOf(
  pool: Parameters<typeof pickNamingRule>[0],
  defaultId: string,
  outputMode: string,
): ModelTemplates {
  const rule = pickNamingRule(pool, outputMode, defaultId, "model");
  if (!rule) return {};
  return {
    singleTemplate: { singlePathFormula: rule.pathFormula ?? "", singleFileFormula: rule.formula ?? "" },
    mergeTemplate: {
      mergePathFormula: rule.mergePathFormula ?? "",
      mergeFileFormula: rule.mergeFormula ?? "",
      mergeLabelFormula: rule.mergeLabelFormula ?? "",
    },
  };
}

/** A drawing name without its ".dwg" or ".dxf". */
export const drawingBaseName = (name: string) => name.replace(/\.(dwg|dxf)$/i, "");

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

export function useEnginesSlice(input: EnginesSliceInput): EnginesSlice {
  const clientId = input.currentClientId;
  const locale = useAppUIStore((s) => s.locale);
  const deviceVal = usePrintPreferencesStore((s) => s.deviceVal);
  const styleVal = usePrintPreferencesStore((s) => s.styleVal);
  const saveDir = usePrintPreferencesStore((s) => s.customOutputPath);
  const pool = usePrintPreferencesStore((s) => s.namingRulesPool);
  const defaultModelId = usePrintPreferencesStore((s) => s.defaultNamingRuleIds.model);
  const outputMode = usePrintPreferencesStore((s) => s.outputMode);
  const paperList = useCadPrintResourceStore((s) => s.paperList);
  const documentName = usePlotRuntimeStore((s) => s.clients.find((c) => c.clientId === clientId)?.activeDocumentName ?? "");
  const templates = useMemo(() => modelTemplatesOf(pool, defaultModelId, outputMode), [pool, defaultModelId, outputMode]);
  const baseDwgName = drawingBaseName(documentName);

  const printer = deviceVal || "DWG To PDF.pc3";
  const publishWorkflow = usePublishWorkflow(
    { clientId, printer, style: styleVal || "monochrome.ctb", saveDir, locale, baseDwgName, ...templates },
    { onProgress: (progress) => usePublishProgressStore.getState().applyWorkflowProgress(progress) },
  );
  const frameExtract = useFrameExtraction(clientId, paperList, baseDwgName, printer);
  const printSettings = useMemo(() => initialPrintSettings(), []);
  return useMemo(() => ({ printSettings, publishWorkflow, frameExtract }), [printSettings, publishWorkflow, frameExtract]);
}
