// Whether a sheet-set run can start, and the output part of its request.
import { pickNamingRule } from "../../../naming";
import type { NamingRule } from "../../preferences/namingRule";
import { cdText } from "../../currentDocument/texts";
import { isSheetSetPlotComplete } from "../sheetSetPlotPreset";
import type { SheetSetPlotPreset } from "../sheetSetPlotSettingsStore";
import { publishCandidates } from "./publishSources";
import type { SheetSetScreen, SheetSetSettings } from "./sheetSetParts";
import { t } from "./sheetSetProgress";
import { runText } from "./texts";

const ruleFormulaFault = (rule: NamingRule | undefined, mode: string) => {
  if (!rule) return true;
  const filled = (v: unknown) => typeof v === "string" && v.trim() !== "";
  return mode === "merge" ? !filled(rule.mergeFormula) || !filled(rule.mergeLabelFormula) : !filled(rule.formula);
};

export function outputOf(plot: SheetSetPlotPreset, rule: NamingRule | undefined, root: string) {
  const merge = plot.outputMode === "merge";
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  return {
    mode: plot.outputMode,
    rootPath: root,
    namingTemplateId: rule?.id ?? "",
    pathExpression: rule ? text(merge ? rule.mergePathFormula : rule.pathFormula) : "",
    fileExpression: rule ? text(merge ? rule.mergeFormula : rule.formula) : "",
    pageExpression: rule && merge ? text(rule.mergeLabelFormula) : "",
    rootSheetsAsSingle: merge && !!rule && rule.rootSheetsAsSingle === true,
    singlePathExpression: rule ? text(rule.pathFormula) : "",
    singleFileExpression: rule ? text(rule.formula) : "",
  };
}

export type SheetSetOutput = ReturnType<typeof outputOf>;

export interface SheetSetPlan {
  clientId: string;
  candidates: ReturnType<typeof publishCandidates>;
  sources: ReturnType<typeof publishCandidates>[number]["source"][];
  rule: NamingRule | undefined;
}

/** Whether the run can start; every refusal is told by a toast and gives null. */
export function checkSheetSetRun(d: SheetSetSettings, screen: Pick<SheetSetScreen, "toast" | "openRuleEditor">): SheetSetPlan | null {
  if (d.layoutsReading) {
    screen.toast("info", t(d, "sheetsetDwg.busy"));
    return null;
  }
  const clientId = d.clientId;
  if (!clientId || !d.clientConnected) {
    screen.toast("warning", runText("noClient", d.lang));
    return null;
  }
  const candidates = publishCandidates(d.cards);
  if (candidates.length === 0) {
    screen.toast("warning", runText("noLayouts", d.lang));
    return null;
  }
  if (!isSheetSetPlotComplete(d.plot)) {
    screen.toast("warning", runText("plotIncomplete", d.lang));
    return null;
  }
  const sources = candidates.map((c) => c.source);
  const named = sources.some((s) => s.kind === "dst" || s.kind === "virtualDwg");
  const rule = named ? pickNamingRule(d.rules, d.plot.outputMode, d.plot.activeNamingRuleId, "sheetset") : undefined;
  if (named && ruleFormulaFault(rule, d.plot.outputMode)) {
    screen.toast("warning", runText("ruleIncomplete", d.lang));
    // Only a rule that was refused is worth opening; without one there is nothing to edit.
    if (rule) screen.openRuleEditor(rule);
    return null;
  }

  // Without an output folder the Plot service refuses the run; say so before anything starts.
  if (d.outputFolder.trim() === "") {
    screen.toast("warning", cdText("noOutputFolder", d.lang));
    return null;
  }
  return { clientId, candidates, sources, rule };
}
