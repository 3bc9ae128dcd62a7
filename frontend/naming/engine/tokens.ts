// The token grammar: "[" key "|" transform ... "]" inside literal text.
import { isFrameIndexKey, paddingTransformNamed, textTransformNamed, trimSpace, type NamingTransformName } from "./transforms";

export type NamingTokenError = "empty_key" | `unknown_transform:${string}`;

export interface ParsedNamingToken {
  key: string;
  transforms: NamingTransformName[];
  valid: boolean;
  error?: NamingTokenError;
}

export type NamingBracketError = "nested_token" | "unexpected_closing_bracket" | "literal_pipe" | "unclosed_token" | NamingTokenError;

export type NamingBracketCheck = { isValid: true } | { isValid: false; error: NamingBracketError };

/** Parses the text between the brackets of one token. */
export function parseNamingToken(content: string): ParsedNamingToken {
  const pieces = content.split("|");
  const key = trimSpace(pieces[0] as string);
  if (key === "") return { key, transforms: [], valid: false, error: "empty_key" };
  const frameIndex = isFrameIndexKey(key);
  const transforms: NamingTransformName[] = [];
  for (let i = 1; i < pieces.length; i += 1) {
    const written = trimSpace(pieces[i] as string);
    const name = textTransformNamed(written) ?? (frameIndex ? paddingTransformNamed(written) : undefined);
    // The error names the transform as the user wrote it, so the editor can point at it.
    if (!name) return { key, transforms, valid: false, error: `unknown_transform:${written}` };
    transforms.push(name);
  }
  return { key, transforms, valid: true };
}

/** Scans the brackets of an expression; the first fault found is reported. */
export function checkNamingBrackets(expression: string): NamingBracketCheck {
  let start = -1;
  for (let i = 0; i < expression.length; i += 1) {
    const ch = expression[i];
    if (ch === "[") {
      if (start >= 0) return { isValid: false, error: "nested_token" };
      start = i;
    } else if (ch === "]") {
      if (start < 0) return { isValid: false, error: "unexpected_closing_bracket" };
      const parsed = parseNamingToken(expression.slice(start + 1, i));
      if (!parsed.valid) return { isValid: false, error: parsed.error as NamingTokenError };
      start = -1;
    } else if (ch === "|" && start < 0) {
      return { isValid: false, error: "literal_pipe" };
    }
  }
  return start >= 0 ? { isValid: false, error: "unclosed_token" } : { isValid: true };
}

/** A token found in an expression: its text with brackets, its content and its position. */
export interface FoundToken {
  text: string;
  content: string;
  index: number;
}

// "[" then at least one character other than "]" then "]": the token form every
// check, preview and highlight agrees on. A stray bracket stays literal text.
const tokenPattern = /\[([^\]]+)\]/g;

export function findNamingTokens(expression: string): FoundToken[] {
  const found: FoundToken[] = [];
  for (const match of expression.matchAll(tokenPattern)) {
    found.push({ text: match[0], content: match[1] as string, index: match.index });
  }
  return found;
}

/** Replaces every token by what `replace` returns for its content; the rest stays as written. */
export function replaceNamingTokens(expression: string, replace: (content: string) => string): string {
  return expression.replace(tokenPattern, (_whole, content: string) => replace(content));
}

/** The key of a token without parsing its transforms: everything up to the first "|". */
export function tokenKeyOf(content: string): string {
  const bar = content.indexOf("|");
  return trimSpace(bar < 0 ? content : content.slice(0, bar));
}

const BLOCK_PREFIX = "block::";

export function isBlockKey(key: string): boolean {
  return key.toLowerCase().startsWith(BLOCK_PREFIX);
}

/** True when a key can only be resolved with the drawing open: attribute blocks and the actual layout name. */
export function hasRuntimeOnlyTokens(expression: string): boolean {
  return findNamingTokens(expression).some(({ content }) => {
    const key = tokenKeyOf(content);
    return isBlockKey(key) || key.toLowerCase() === "sheet.actuallayoutname";
  });
}
