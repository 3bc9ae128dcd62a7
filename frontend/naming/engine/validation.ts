// Checks of expressions beyond the grammar: folder paths, the sheet-set
// editor's variables, and keys that do not belong to a rule's publish target.
import { translate } from "../../frame/messages/translate";
import { localeFromShortCode } from "../../frame/messages/locale";
import { isCatalogueId, publishTargetOf, type NamingVariable } from "./catalogue";
import { checkNamingBrackets, findNamingTokens, isBlockKey, parseNamingToken, replaceNamingTokens, tokenKeyOf } from "./tokens";
import { trimSpace } from "./transforms";

export type NamingValidationKey = "invalidExpression" | "backslashes" | "illegalCharacters" | "consecutiveSlashes" | "folderSpaces";

/** The first path fault of an expression, checked in the order users meet them; null when valid. */
export function namingPathFault(expression: string): NamingValidationKey | null {
  if (expression === "") return null;
  if (!checkNamingBrackets(expression).isValid) return "invalidExpression";
  const literal = replaceNamingTokens(expression, () => "token");
  if (literal.includes("\\")) return "backslashes";
  if (/[*?"<>|]/.test(literal)) return "illegalCharacters";
  if (literal.includes("//")) return "consecutiveSlashes";
  const padded = expression.split("/").some((segment) => segment !== "" && segment !== trimSpace(segment));
  return padded ? "folderSpaces" : null;
}

/** Validates a folder (path) formula; the message is in the UI language given by its short code. */
export function validateNamingExpression(expression: string, language = "zh"): { isValid: boolean; message: string } {
  const fault = namingPathFault(expression);
  if (!fault) return { isValid: true, message: "" };
  return { isValid: false, message: translate(localeFromShortCode(language), "common", `namingValidation.${fault}`) };
}

/** True when the content parses and its key is one of the given variables (any case). */
export function isKnownVariableToken(content: string, variables: readonly Pick<NamingVariable, "id">[]): boolean {
  if (content === "") return false;
  const token = parseNamingToken(content);
  if (!token.valid) return false;
  const key = token.key.toLowerCase();
  return variables.some((variable) => variable.id.toLowerCase() === key);
}

export type NamingVariableCheck =
  | { isValid: true }
  | { isValid: false; error: "syntax" }
  | { isValid: false; error: "invalidBlock" | "unknownVariable"; token: string };

const blockPartFault = /[:[\]\r\n]/;

function isWellFormedBlockKey(key: string): boolean {
  const parts = key.split("::");
  if (parts.length !== 3) return false;
  return parts.slice(1).every((part) => trimSpace(part) !== "" && !blockPartFault.test(part));
}

const sheetSetFamilies = ["system.", "sheetset.", "sheet."];

/** The virtual sheet-set editor's check: catalogue ids of the sheet-set families and well-formed attribute keys only. */
export function checkNamingVariables(expression: string): NamingVariableCheck {
  if (!checkNamingBrackets(expression).isValid) return { isValid: false, error: "syntax" };
  for (const { content } of findNamingTokens(expression)) {
    const key = parseNamingToken(content).key;
    if (isBlockKey(key)) {
      if (!isWellFormedBlockKey(key)) return { isValid: false, error: "invalidBlock", token: key };
      continue;
    }
    const lower = key.toLowerCase();
    if (!isCatalogueId(lower) || !sheetSetFamilies.some((family) => lower.startsWith(family))) {
      return { isValid: false, error: "unknownVariable", token: key };
    }
  }
  return { isValid: true };
}

const sheetSetPrefixes = ["sheet.", "sheetset.", "sheet::", "sheetset::"];

/**
 * The keys, in brackets, that do not belong to the target: sheet and sheet-set
 * keys in a model-space rule, frame keys in a sheet-set rule. Transforms are not
 * parsed, so a broken token still counts. Keys that differ only in case are one
 * key, shown as first written.
 */
export function scopeMismatchTokens(formulas: readonly (string | null | undefined)[], target: unknown): string[] {
  const model = publishTargetOf(target) === "model";
  const seen = new Set<string>();
  const result: string[] = [];
  for (const formula of formulas) {
    if (!formula) continue;
    for (const { content } of findNamingTokens(formula)) {
      const key = tokenKeyOf(content);
      const lower = key.toLowerCase();
      const foreign = model ? sheetSetPrefixes.some((prefix) => lower.startsWith(prefix)) : lower.startsWith("frame.");
      if (!foreign || seen.has(lower)) continue;
      seen.add(lower);
      result.push(`[${key}]`);
    }
  }
  return result;
}

export interface RuleFormulas {
  publishTarget?: unknown;
  formula?: string | null;
  pathFormula?: string | null;
  mergeFormula?: string | null;
  mergePathFormula?: string | null;
  mergeLabelFormula?: string | null;
}

/** The scope warnings of a whole rule, over its five formulas in editing order. */
export function ruleVariableWarnings(rule: RuleFormulas): string[] {
  return scopeMismatchTokens(
    [rule.pathFormula, rule.formula, rule.mergePathFormula, rule.mergeFormula, rule.mergeLabelFormula],
    rule.publishTarget,
  );
}
