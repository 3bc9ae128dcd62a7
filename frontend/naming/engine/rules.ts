// Choosing the naming rule of a publish, and the texts of the built-in rules.
import { normalizeLocale } from "../../frame/messages/locale";
import { translate } from "../../frame/messages/translate";
import { publishTargetOf } from "./catalogue";
import type { RuleFormulas } from "./validation";

export interface ChoosableRule extends RuleFormulas {
  id: string;
  builtInKey?: string | null;
  name?: string;
  description?: string | null;
  outputMode?: string | null;
  rootSheetsAsSingle?: boolean | null;
}

const isFilled = (text: string | null | undefined) => typeof text === "string" && text.trim() !== "";

/** A merge publish needs a merged-file formula; every other mode a single-file formula. */
export function ruleSupportsOutputMode(rule: RuleFormulas, mode: string): boolean {
  return mode === "merge" ? isFilled(rule.mergeFormula) : isFilled(rule.formula);
}

export function rulesForOutputMode<R extends RuleFormulas>(rules: readonly R[], mode: string, target?: string): R[] {
  return rules.filter(
    (rule) => ruleSupportsOutputMode(rule, mode) && (target === undefined || publishTargetOf(rule.publishTarget) === target),
  );
}

/** The rule with that id among those that fit, else the first that fits; undefined when none fits. */
export function pickNamingRule<R extends RuleFormulas & { id: string }>(
  rules: readonly R[],
  mode: string,
  id: string | null | undefined,
  target?: string,
): R | undefined {
  const fitting = rulesForOutputMode(rules, mode, target);
  return fitting.find((rule) => rule.id === id) ?? fitting[0];
}

const builtInMessageKeys: Readonly<Record<string, string>> = {
  "tpl-default": "drawingFolder",
  "tpl-sheetset-default": "sheetSetFlat",
  "tpl-sheetset-structured": "sheetSetBySubset",
};

export interface RuleText {
  name: string;
  description: string;
}

/** Built-in rules always show their name and description in the UI's language, never the stored text. */
export function builtInRuleText(rule: Pick<ChoosableRule, "builtInKey" | "name" | "description">, locale: string): RuleText {
  const messageKey = rule.builtInKey ? builtInMessageKeys[rule.builtInKey] : undefined;
  if (!messageKey) return { name: rule.name ?? "", description: rule.description ?? "" };
  const code = normalizeLocale(locale);
  return {
    name: translate(code, "common", `builtInNamingTemplates.${messageKey}.name`),
    description: translate(code, "common", `builtInNamingTemplates.${messageKey}.description`),
  };
}

const formulaFields = ["formula", "pathFormula", "mergeFormula", "mergePathFormula", "mergeLabelFormula"] as const;

/**
 * The name, description and output mode to store when a rule is saved. A
 * built-in rule saved without a real change keeps its stored identity, so it
 * stays localised instead of storing the translated text it was shown with.
 */
export function builtInSaveIdentity(
  stored: ChoosableRule,
  edited: Omit<ChoosableRule, "id"> & { id?: string },
  opened: RuleText | null | undefined,
): { name: string; description: string; outputMode: string } {
  const unchanged =
    !!stored.builtInKey &&
    !!opened &&
    edited.name === opened.name &&
    (edited.description ?? "") === opened.description &&
    publishTargetOf(edited.publishTarget ?? "model") === publishTargetOf(stored.publishTarget ?? "model") &&
    formulaFields.every((field) => (edited[field] ?? "") === (stored[field] ?? "")) &&
    !!edited.rootSheetsAsSingle === !!stored.rootSheetsAsSingle;
  const source = unchanged ? stored : edited;
  return { name: source.name ?? "", description: source.description ?? "", outputMode: source.outputMode ?? "single" };
}

/**
 * The most characters (code points) a rule name may have, after trimming. The Plot service
 * holds names to the same limit on create, update and import, so an exported file always
 * imports again.
 */
export const MAX_RULE_NAME_LENGTH = 200;

/** The length of a rule name as that limit counts it. */
export const ruleNameLength = (name: string) => [...name.trim()].length;
