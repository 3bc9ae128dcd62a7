// A naming rule as the rule pool holds it, mapped from a Plot naming template.
export type PublishTarget = "model" | "sheetset";

export interface NamingRule {
  id: string;
  builtInKey?: string;
  name: string;
  formula: string;
  pathFormula?: string;
  mergeFormula?: string;
  mergePathFormula?: string;
  mergeLabelFormula?: string;
  publishTarget: PublishTarget;
  isDefault: boolean;
  [more: string]: unknown;
}

export type OutputMode = "single" | "merge";
