import { describe, expect, it } from "vitest";

import { buildOutputPreview } from "./outputPreview";
import { insertAtSelection, insertToken } from "./tokenInsertion";

describe("token insertion at the caret", () => {
  it.each([
    { case: "at the caret of a file field", field: "formula" as const, value: "ab", sel: [1, 1], token: "[frame.index]", text: "a[frame.index]b", caret: 14 },
    { case: "over a selection", field: "formula" as const, value: "a-XX-b", sel: [2, 4], token: "[sheet.name]", text: "a-[sheet.name]-b", caret: 14 },
    { case: "at the end of a folder", field: "path" as const, value: "", sel: [0, 0], token: "[system.yyyymmdd]", text: "[system.yyyymmdd]/", caret: 18 },
    { case: "before an existing slash", field: "mergePath" as const, value: "/x", sel: [0, 0], token: "[system.yyyymmdd]", text: "[system.yyyymmdd]/x", caret: 17 },
    { case: "a page label gets no slash", field: "mergeLabel" as const, value: "", sel: [0, 0], token: "[frame.index]", text: "[frame.index]", caret: 13 },
    { case: "a selection past the end", field: "formula" as const, value: "ab", sel: [7, 9], token: "[x]", text: "ab[x]", caret: 5 },
    { case: "an end before the start", field: "formula" as const, value: "abcd", sel: [3, 1], token: "[x]", text: "abc[x]d", caret: 6 },
  ])("inserts $case", ({ field, value, sel, token, text, caret }) => {
    expect(insertToken(field, value, { start: sel[0] as number, end: sel[1] as number }, token)).toEqual({ text, caret });
  });

  it("clamps negative ends", () => {
    expect(insertAtSelection("ab", { start: -3, end: -1 }, "x")).toEqual({ text: "xab", caret: 1 });
  });
});

describe("output preview", () => {
  const names = (input: Parameters<typeof buildOutputPreview>[0]) =>
    buildOutputPreview(input).map((line) => {
      switch (line.kind) {
        case "root": return "root";
        case "folder": return `${line.depth}:${line.name}/`;
        case "file": return `${line.depth}:${line.last ? "└" : "├"}${line.name}`;
        case "missingFile": return `${line.depth}:missing-${line.tab}`;
        case "page": return `${line.depth}:page${line.page}=${line.label}`;
      }
    });

  it.each([
    {
      case: "folders split at slashes, blanks dropped",
      input: { tab: "single" as const, pathFormula: "[frame.dwgname]//Sheets/", fileFormula: "[frame.layoutname]", labelFormula: "", fallback: "NULL" },
      lines: ["root", "1:Ground Floor Plan/", "2:Sheets/", "3:└Layout 1.pdf"],
    },
    {
      case: "an unknown variable showing the rule's fallback",
      input: { tab: "single" as const, pathFormula: "", fileFormula: "A-[no.such]", labelFormula: "", fallback: "EMPTY" },
      lines: ["root", "1:└A-EMPTY.pdf"],
    },
    {
      case: "a missing file formula",
      input: { tab: "merge" as const, pathFormula: "", fileFormula: "", labelFormula: "[frame.index]", fallback: "NULL" },
      lines: ["root", "1:missing-merge"],
    },
    {
      case: "merged pages with their label",
      input: { tab: "merge" as const, pathFormula: "", fileFormula: "Set", labelFormula: "P[frame.index]", fallback: "NULL" },
      lines: ["root", "1:├Set.pdf", "2:page1=P01", "2:page2=P02"],
    },
    {
      case: "merged pages without a label",
      input: { tab: "merge" as const, pathFormula: "", fileFormula: "Set", labelFormula: "", fallback: "NULL" },
      lines: ["root", "1:├Set.pdf", "2:page1=NULL_01", "2:page2=NULL_02"],
    },
    {
      case: "a page label of an unknown variable falling back to the page number",
      input: { tab: "merge" as const, pathFormula: "", fileFormula: "Set", labelFormula: "[no.such]", fallback: "NULL" },
      lines: ["root", "1:├Set.pdf", "2:page1=01", "2:page2=02"],
    },
  ])("draws $case", ({ input, lines }) => {
    expect(names(input)).toEqual(lines);
  });
});
