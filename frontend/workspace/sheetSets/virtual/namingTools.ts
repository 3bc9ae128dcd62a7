// The naming tab's pure parts: expression tokens, result reasons and token insertion.
import { checkNamingVariables } from "../../../naming";
import type { VirtualNamingResult } from "./virtualDocument";

export interface ExpressionPiece {
  text: string;
  token: boolean;
  start: number;
}

const tokenPattern = /\[[^[\]]*\]/g;

/** The expression as literal text and bracket tokens, in order. */
export function splitExpressionTokens(expression: string): ExpressionPiece[] {
  const out: ExpressionPiece[] = [];
  let last = 0;
  for (const match of expression.matchAll(tokenPattern)) {
    const at = match.index ?? 0;
    if (at > last) out.push({ text: expression.slice(last, at), token: false, start: last });
    out.push({ text: match[0], token: true, start: at });
    last = at + match[0].length;
  }
  if (last < expression.length) out.push({ text: expression.slice(last), token: false, start: last });
  return out;
}

/** The token whose brackets hold the caret, as [start, end), or null. */
export function findTokenAtCaret(expression: string, caret: number): [number, number] | null {
  for (const piece of splitExpressionTokens(expression)) {
    if (piece.token && caret >= piece.start && caret <= piece.start + piece.text.length) return [piece.start, piece.start + piece.text.length];
  }
  return null;
}

export type NamingIssueKey =
  | "namingDuplicate"
  | "namingPluginUpgrade"
  | "namingNoAvailableSheet"
  | "namingMissingAttribute"
  | "namingEmptyValue"
  | "namingCadRequired"
  | "namingReadFailed"
  | "namingSkippedReason";

const issueRules: readonly [NamingIssueKey, (code: string, result: Pick<VirtualNamingResult, "duplicate" | "status">) => boolean][] = [
  ["namingDuplicate", (c, r) => c.includes("duplicate") || r.duplicate === true],
  ["namingPluginUpgrade", (c) => c.includes("unsupported") || c.includes("upgrade")],
  ["namingNoAvailableSheet", (c) => c === "layout_context_missing" || c.includes("empty_subset") || /no_.*(sheet|layout)/.test(c) || /missing_.*(sheet|layout)/.test(c)],
  ["namingMissingAttribute", (c) => /(block|attribute|tag).*(missing|empty|not_found)/.test(c) || /(missing|empty).*(block|attribute|tag)/.test(c)],
  ["namingEmptyValue", (c) => c.includes("empty") || c.includes("blank")],
  ["namingCadRequired", (c) => /cad.*(disconnect|unavailable|not_found)/.test(c) || c.includes("no_cad") || c.includes("client_not_found")],
  ["namingReadFailed", (c, r) => r.status === "skipped" && c !== ""],
  ["namingSkippedReason", (c, r) => r.status === "skipped" && c === ""],
];

/** The reason shown for a naming result, as the key of its message; null when none applies. */
export function namingIssueText(result: Pick<VirtualNamingResult, "code" | "duplicate" | "status">): NamingIssueKey | null {
  const code = (result.code ?? "").toLowerCase();
  return issueRules.find(([, test]) => test(code, result))?.[0] ?? null;
}

/** "[" + id + ("|" + transform) + "]". */
export const namingToken = (id: string, transform: string) => `[${id}${transform ? `|${transform}` : ""}]`;

export const blockTokenId = (block: string, tag: string) => `Block::${block.trim()}::${tag.trim()}`;

/** The expression with the token in place of the selection (clamped), and the caret after it; null when the token fails the check. */
export function insertNamingToken(expression: string, token: string, selection: [number, number]): { expression: string; caret: number } | null {
  if (!checkNamingVariables(token).isValid) return null;
  const start = Math.max(0, Math.min(expression.length, Math.min(selection[0], selection[1])));
  const end = Math.max(start, Math.min(expression.length, Math.max(selection[0], selection[1])));
  return { expression: expression.slice(0, start) + token + expression.slice(end), caret: start + token.length };
}

export type ExpressionErrorKey = "unknownNamingVariable" | "invalidBlockVariable" | "invalidNamingExpression";

export function expressionError(expression: string): { key: ExpressionErrorKey; token?: string } | null {
  const check = checkNamingVariables(expression);
  if (check.isValid) return null;
  if (check.error === "unknownVariable") return { key: "unknownNamingVariable", token: check.token };
  if (check.error === "invalidBlock") return { key: "invalidBlockVariable", token: check.token };
  return { key: "invalidNamingExpression" };
}
