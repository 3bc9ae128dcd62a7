// The case table the Plot service's naming engine runs too: both sides must agree on the
// grammar, the transforms and the padding.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";

import { checkNamingBrackets, parseNamingToken } from "./tokens";
import { applyNamingTransform, frameIndexWidth, padNumberText } from "./transforms";

interface CaseTable {
  format: string;
  version: number;
  brackets: Array<{ expression: string; error: string | null }>;
  tokens: Array<{ content: string; valid: boolean; key?: string; transforms?: string[]; error?: string }>;
  transforms: Array<{ value: string; transform: string; width: number | string; locale: string; expected: string }>;
  padding: Array<{ value: string; width: number | string; expected: string }>;
  frameIndexWidth: Array<{ total: number | string; expected: number }>;
}

const table = JSON.parse(
  readFileSync(resolve(__dirname, "../../../tests/shared/naming-cases.json"), "utf8"),
) as CaseTable;

/** The table writes a non-finite width as the text "NaN". */
const widthOf = (width: number | string) => (width === "NaN" ? Number.NaN : Number(width));

describe("shared naming case table", () => {
  it("is the table format this engine reads", () => {
    expect([table.format, table.version]).toEqual(["vaskor-naming-cases", 1]);
  });

  it.each(table.brackets)("brackets of $expression", ({ expression, error }) => {
    expect(checkNamingBrackets(expression)).toEqual(error === null ? { isValid: true } : { isValid: false, error });
  });

  it.each(table.tokens)("token $content", (entry) => {
    const parsed = parseNamingToken(entry.content);
    expect(parsed.valid).toBe(entry.valid);
    if (entry.valid) {
      expect({ key: parsed.key, transforms: parsed.transforms }).toEqual({ key: entry.key, transforms: entry.transforms });
    } else {
      expect(parsed.error).toBe(entry.error);
    }
  });

  it.each(table.transforms)("$transform of $value ($locale)", ({ value, transform, width, locale, expected }) => {
    expect(applyNamingTransform(value, transform, widthOf(width), locale)).toBe(expected);
  });

  it.each(table.padding)("padding $value to $width", ({ value, width, expected }) => {
    expect(padNumberText(value, widthOf(width))).toBe(expected);
  });

  it.each(table.frameIndexWidth)("frame-index width of $total", ({ total, expected }) => {
    expect(frameIndexWidth(total)).toBe(expected);
  });
});
