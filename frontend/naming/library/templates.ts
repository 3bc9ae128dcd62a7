// The web UI's form of the Plot service's naming templates, and the defaults they name.
import type { NamingRule, PublishTarget } from "../../workspace";

/** A naming template as the Plot service answers it. */
export interface NamingTemplate {
  id: string;
  builtInKey?: string | null;
  name: string;
  description?: string | null;
  publishTarget?: string | null;
  outputMode?: string | null;
  isDefault?: boolean | null;
  singleFileFormula?: string | null;
  singlePathFormula?: string | null;
  mergeFileFormula?: string | null;
  mergePathFormula?: string | null;
  mergeLabelFormula?: string | null;
  rootSheetsAsSingle?: boolean | null;
}

export interface MappedRules {
  namingRulesPool: NamingRule[];
  defaultNamingRuleIds: Record<PublishTarget, string>;
  /** The model default's id. */
  activeNamingRuleId: string;
  /** The model default's file formula. */
  namingRule: string;
}

const text = (value: unknown) => (typeof value === "string" ? value : "");

function ruleFrom(template: NamingTemplate, publishTarget: string, outputMode: string): NamingRule {
  return {
    id: template.id,
    builtInKey: template.builtInKey ?? undefined,
    name: template.name,
    description: text(template.description),
    publishTarget: publishTarget as PublishTarget,
    outputMode,
    isDefault: template.isDefault === true,
    formula: text(template.singleFileFormula),
    pathFormula: text(template.singlePathFormula),
    mergeFormula: text(template.mergeFileFormula),
    mergePathFormula: text(template.mergePathFormula),
    mergeLabelFormula: text(template.mergeLabelFormula),
    rootSheetsAsSingle: template.rootSheetsAsSingle === true,
    fallback: "NULL",
  };
}

/** One rule per template, with the target and mode normalised. */
export function templateToPoolRule(template: NamingTemplate): NamingRule {
  return ruleFrom(
    template,
    template.publishTarget === "sheetset" ? "sheetset" : "model",
    template.outputMode ? template.outputMode : "single",
  );
}

/** The rules of an import refresh keep the target and mode exactly as stored. */
export function templateToRule(template: NamingTemplate): NamingRule {
  return ruleFrom(template, template.publishTarget as string, template.outputMode as string);
}

/** A target's default: its first rule marked default, else its first rule, else none. */
export function defaultRuleId(rules: readonly NamingRule[], target: PublishTarget): string {
  const ofTarget = rules.filter((rule) => rule.publishTarget === target);
  return (ofTarget.find((rule) => rule.isDefault) ?? ofTarget[0])?.id ?? "";
}

export function mapTemplatesToRules(templates: readonly NamingTemplate[]): MappedRules {
  const namingRulesPool = templates.map(templateToPoolRule);
  const model = defaultRuleId(namingRulesPool, "model");
  return {
    namingRulesPool,
    defaultNamingRuleIds: { model, sheetset: defaultRuleId(namingRulesPool, "sheetset") },
    activeNamingRuleId: model,
    namingRule: namingRulesPool.find((rule) => rule.id === model)?.formula ?? "",
  };
}
