import { useMemo } from "react";

import { useAppUIStore } from "../../../frame/appearance/appUIStore";
import { reportPrintJobResult } from "../../../account";
import { pickNamingRule } from "../../../naming";
import { usePlotRuntimeStore } from "../../../plot/runtimeStore";
import { usePublishWorkflow, type PublishWorkflow } from "../../engine/usePublishWorkflow";
import type { MergeTemplate, SingleTemplate } from "../../engine/types";
import { useCadPrintResourceStore } from "../../preferences/cadPrintResourceStore";
import { usePrintPreferencesStore } from "../../preferences/printPreferencesStore";
import { usePublishProgressStore } from "../../progress/publishProgressStore";
import { useFrameExtraction, type FrameExtraction } from "../../recognition/useFrameExtraction";
import { usePrintSettings, type PrintSettingsLoader } from "../../preferences/usePrintSettings";
import type { ClientSlice } from "./clientSlice";

export type { PrintSettingsLoader };

export type { PublishWorkflow };

export interface EnginesSlice {
  printSettings: PrintSettingsLoader;
  publishWorkflow: PublishWorkflow;
  frameExtract: FrameExtraction;
}

export interface EnginesSliceInput {
  client: ClientSlice;
}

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

export function useEnginesSlice(input: EnginesSliceInput): EnginesSlice {
  const { client } = input;
  const clientId = client.currentClientId;
  const locale = useAppUIStore((s) => s.locale);
  const deviceVal = usePrintPreferencesStore((s) => s.deviceVal);
  const styleVal = usePrintPreferencesStore((s) => s.styleVal);
  const saveDir = usePrintPreferencesStore((s) => s.customOutputPath);
  const pool = usePrintPreferencesStore((s) => s.namingRulesPool);
  const defaultModelId = usePrintPreferencesStore((s) => s.defaultNamingRuleIds.model);
  const outputMode = usePrintPreferencesStore((s) => s.outputMode);
  const resourcePapers = useCadPrintResourceStore((s) => s.paperList);
  const documentName = usePlotRuntimeStore((s) => s.clients.find((c) => c.clientId === clientId)?.activeDocumentName ?? "");
  const templates = useMemo(() => modelTemplatesOf(pool, defaultModelId, outputMode), [pool, defaultModelId, outputMode]);
  const baseDwgName = drawingBaseName(documentName);

  const printer = deviceVal || "DWG To PDF.pc3";
  const publishWorkflow = usePublishWorkflow(
    { clientId, printer, style: styleVal || "monochrome.ctb", saveDir, locale, baseDwgName, ...templates },
    {
      onProgress: (progress) => usePublishProgressStore.getState().applyWorkflowProgress(progress),
      onRunFinished: ({ result, overrides, batchRun, startedAt }) => {
        const single = overrides?.singleTemplate ?? templates.singleTemplate;
        const merge = overrides?.mergeTemplate ?? templates.mergeTemplate;
        void reportPrintJobResult(
          result,
          { singleFileFormula: single?.singleFileFormula, mergeFileFormula: merge?.mergeFileFormula },
          batchRun,
          startedAt,
        );
      },
    },
  );
  const printSettings = usePrintSettings(clientId, {
    documentReady: client.isDocumentReady,
    contextKey: JSON.stringify([clientId, client.connectionIdentity, client.documentIdentity]),
    connectionKey: JSON.stringify([clientId, client.connectionIdentity]),
  });
  const paperList = printSettings.paperList.length > 0 ? printSettings.paperList : resourcePapers;
  const frameExtract = useFrameExtraction(clientId, paperList, baseDwgName, printer);
  return useMemo(() => ({ printSettings, publishWorkflow, frameExtract }), [printSettings, publishWorkflow, frameExtract]);
}
