// The history task of a multi-drawing batch before any drawing is opened.
import { builtInRuleText } from "../../naming";
import type { PublishHistoryTask } from "../history/historyRecords";
import { PAPER_FOLLOW, STYLE_FOLLOW } from "../overrides/publishOverrideStore";
import type { BatchBuiltOverrides, BatchSettings } from "./batchParts";

export function newBatchTask(settings: BatchSettings, built: BatchBuiltOverrides, id: string, startedAt: string): PublishHistoryTask {
  const { overrides, rule, outputMode } = built;
  const merge = outputMode === "merge";
  const outputRoot = overrides.outputDirectory || settings.customOutputPath;
  return {
    id,
    clientId: settings.clientId,
    taskKind: "multi_dwg",
    status: "running",
    startedAt,
    completedAt: null,
    outputRoot,
    openTarget: outputRoot,
    printer: settings.deviceVal,
    outputMode: merge ? "merge" : "single",
    styleStrategy: settings.styleOverride === STYLE_FOLLOW ? "follow_system" : "override",
    styleValue: overrides.effectiveStyle || settings.styleVal,
    paperStrategy: settings.paperOverride === PAPER_FOLLOW ? "follow_match" : "override",
    paperValue: overrides.effectivePaper || "",
    namingTemplateId: rule.id,
    namingTemplateName: builtInRuleText(rule, settings.locale).name,
    pathExpression: (merge ? rule.mergePathFormula : rule.pathFormula) ?? "",
    fileExpression: (merge ? rule.mergeFormula : rule.formula) ?? "",
    pageExpression: merge ? (rule.mergeLabelFormula ?? "") : "",
    totalDocuments: settings.drawings.length,
    totalFrames: 0,
    successCount: 0,
    failureCount: 0,
    cancelledCount: 0,
    historySaveWarning: false,
    isLegacy: false,
    documents: settings.drawings.map((entry, i) => ({
      id: `${id}-dwg-${i + 1}`,
      ordinal: i,
      dwgName: entry.name,
      dwgPath: entry.filePath,
      status: "not_started",
      frameTotal: 0,
      successCount: 0,
      failureCount: 0,
      cancelledCount: 0,
      artifacts: [],
      errorMessage: "",
    })),
  };
}
