import { describe, expect, it } from "vitest";

import { expressionError, findTokenAtCaret, insertNamingToken, namingIssueText, splitExpressionTokens } from "./namingTools";

describe("namingIssueText", () => {
  it.each([
    { case: "duplicate code", code: "DUPLICATE_NAME", status: "generated", duplicate: false, key: "namingDuplicate" },
    { case: "duplicate flag wins over another code", code: "empty_name", status: "generated", duplicate: true, key: "namingDuplicate" },
    { case: "unsupported plug-in", code: "layout_context_unsupported", status: "skipped", duplicate: false, key: "namingPluginUpgrade" },
    { case: "upgrade needed", code: "plugin_upgrade_required", status: "skipped", duplicate: false, key: "namingPluginUpgrade" },
    { case: "layout context missing", code: "layout_context_missing", status: "skipped", duplicate: false, key: "namingNoAvailableSheet" },
    { case: "empty subset", code: "empty_subset", status: "skipped", duplicate: false, key: "namingNoAvailableSheet" },
    { case: "no_ then sheet", code: "no_available_sheet", status: "skipped", duplicate: false, key: "namingNoAvailableSheet" },
    { case: "missing_ then layout", code: "missing_layout", status: "skipped", duplicate: false, key: "namingNoAvailableSheet" },
    { case: "block then missing", code: "block_attribute_missing", status: "skipped", duplicate: false, key: "namingMissingAttribute" },
    { case: "tag then not_found", code: "tag_not_found", status: "skipped", duplicate: false, key: "namingMissingAttribute" },
    { case: "empty then attribute", code: "empty_attribute", status: "skipped", duplicate: false, key: "namingMissingAttribute" },
    { case: "empty name", code: "empty_name", status: "skipped", duplicate: false, key: "namingEmptyValue" },
    { case: "blank value", code: "Blank_Value", status: "skipped", duplicate: false, key: "namingEmptyValue" },
    { case: "cad drawing unavailable", code: "cad_drawing_unavailable", status: "skipped", duplicate: false, key: "namingCadRequired" },
    { case: "no CAD client", code: "no_cad_client", status: "skipped", duplicate: false, key: "namingCadRequired" },
    { case: "client not found", code: "cad_client_not_found", status: "skipped", duplicate: false, key: "namingCadRequired" },
    { case: "another code of a skipped result", code: "timeout", status: "skipped", duplicate: false, key: "namingReadFailed" },
    { case: "a skipped result without code", code: "", status: "skipped", duplicate: false, key: "namingSkippedReason" },
    { case: "a generated result without code", code: "", status: "generated", duplicate: false, key: null },
    { case: "an unchanged result with an unknown code", code: "note", status: "unchanged", duplicate: false, key: null },
  ] as const)("$case → $key", ({ code, status, duplicate, key }) => {
    expect(namingIssueText({ code, status, duplicate })).toBe(key);
  });
});

describe("expression tokens", () => {
  it("splits literal text and bracket tokens; a nested bracket is literal", () => {
    expect(splitExpressionTokens("PRJ-[sheet.name]-[[x]").map((p) => [p.text, p.token])).toEqual([
      ["PRJ-", false],
      ["[sheet.name]", true],
      ["-[", false],
      ["[x]", true],
    ]);
  });

  it.each([
    { caret: 6, token: [4, 16] },
    { caret: 4, token: [4, 16] },
    { caret: 2, token: null },
  ])("caret $caret selects $token", ({ caret, token }) => {
    expect(findTokenAtCaret("PRJ-[sheet.name]-x", caret)).toEqual(token);
  });

  it("inserts over the clamped selection and refuses a token that fails the check", () => {
    expect(insertNamingToken("AB", "[sheetset.name]", [1, 1])).toEqual({ expression: "A[sheetset.name]B", caret: 16 });
    expect(insertNamingToken("AB", "[sheet.name]", [5, 9])).toEqual({ expression: "AB[sheet.name]", caret: 14 });
    expect(insertNamingToken("AB", "[Block:: ::TAG]", [0, 0])).toBeNull();
  });

  it.each([
    { expression: "[sheet.name]-[Block::TB::NAME]", error: null },
    { expression: "[frame.index]", error: "unknownNamingVariable" },
    { expression: "[Block::TB::]", error: "invalidBlockVariable" },
    { expression: "[sheet.name", error: "invalidNamingExpression" },
  ])("expression $expression: $error", ({ expression, error }) => {
    expect(expressionError(expression)?.key ?? null).toBe(error);
  });
});
