import { describe, expect, it } from "vitest";

import type { NamingRule } from "../preferences/namingRule";
import {
  capsuleLabelOf,
  modelRulesFor,
  paperOptionsOf,
  placeCapsuleMenu,
  ruleAfterModeChange,
  ruleToKeepValid,
  styleNamesOf,
  type CapsuleState,
} from "./overrideOptions";

const rule = (id: string, formula: string, mergeFormula = "", publishTarget: "model" | "sheetset" = "model") =>
  ({ id, name: id, formula, mergeFormula, publishTarget, isDefault: false }) as NamingRule;
const pool = [rule("single-only", "[frame.index]"), rule("both", "[frame.dwgname]", "[frame.dwgname]-set"), rule("merge-only", "", "set"), rule("sheet", "[sheet.name]", "[sheetset.name]", "sheetset")];

describe("style and paper options", () => {
  it.each([
    { case: "the same file under two folders is offered once", styles: ["C:\\Plot Styles\\mono.ctb", "/other/mono.ctb"], names: ["mono.ctb"] },
    { case: "names are trimmed and blanks dropped", styles: [" acad.ctb ", "", "/styles/ ", "x/Screening 50%.ctb"], names: ["acad.ctb", "Screening 50%.ctb"] },
  ])("$case", ({ styles, names }) => expect(styleNamesOf(styles)).toEqual(names));

  it("labels papers by their locale name, else the canonical one, after the follow value", () => {
    const options = paperOptionsOf([{ canonicalName: "A3", localeName: "ISO A3", width: 420, height: 297 }, { canonicalName: "B2", localeName: "", width: 707, height: 500 }], "Follow");
    expect(options).toEqual([{ value: "paper_follow", label: "Follow" }, { value: "A3", label: "ISO A3" }, { value: "B2", label: "B2" }]);
  });
});

describe("rules and output modes", () => {
  it("offers the model rules that have a formula for the mode", () => {
    expect([modelRulesFor(pool, "single").map((r) => r.id), modelRulesFor(pool, "merge").map((r) => r.id)]).toEqual([
      ["single-only", "both"],
      ["both", "merge-only"],
    ]);
    expect(modelRulesFor([rule("a", "x")], "merge")).toEqual([]);
  });

  it.each([
    { case: "switching to merge keeps an active rule that has a merge formula", active: "both", mode: "merge" as const, next: "both" },
    { case: "switching to merge replaces a single-only rule by the first merge rule", active: "single-only", mode: "merge" as const, next: "both" },
    { case: "switching to single replaces a merge-only rule", active: "merge-only", mode: "single" as const, next: "single-only" },
  ])("$case", ({ active, mode, next }) => expect(ruleAfterModeChange(pool, active, mode)?.id).toBe(next));

  it.each([
    { case: "an active rule that fits stays", active: "both", mode: "single" as const, next: undefined },
    { case: "an active rule that does not fit gives way to the first of the mode", active: "merge-only", mode: "single" as const, next: "single-only" },
    { case: "an unknown active rule gives way too", active: "gone", mode: "merge" as const, next: "both" },
  ])("keeping a valid rule: $case", ({ active, mode, next }) => expect(ruleToKeepValid(pool, active, mode)?.id).toBe(next));

  it("keeps nothing when no rule fits the mode", () => expect(ruleToKeepValid([rule("a", "x")], "a", "merge")).toBeUndefined());
});

describe("placeCapsuleMenu", () => {
  const viewport = { width: 1200, height: 800 };
  it.each([
    { case: "160 px below is enough to open below", button: { top: 600, bottom: 632, left: 100, width: 300 }, expected: { top: 632, left: 100, width: 300, height: 160, below: true } },
    { case: "less below than above opens above, clamped to 288", button: { top: 700, bottom: 732, left: 100, width: 300 }, expected: { bottom: 100, left: 100, width: 300, height: 288, below: false } },
    { case: "more room below than above opens below", button: { top: 60, bottom: 92, left: 100, width: 300 }, viewport: { width: 1200, height: 200 }, expected: { top: 92, left: 100, width: 300, height: 100, below: true } },
    { case: "a narrow button gets 240 px and stays 8 px inside", button: { top: 100, bottom: 132, left: 1100, width: 120 }, expected: { top: 132, left: 952, width: 240, height: 288, below: true } },
    { case: "a narrow window caps the width", button: { top: 100, bottom: 132, left: 0, width: 400 }, viewport: { width: 300, height: 800 }, expected: { top: 132, left: 8, width: 284, height: 288, below: true } },
    { case: "a tiny room is raised to 96", button: { top: 20, bottom: 52, left: 0, width: 300 }, viewport: { width: 1200, height: 100 }, expected: { top: 52, left: 8, width: 300, height: 96, below: true } },
  ])("$case", ({ button, expected, ...rest }) => expect(placeCapsuleMenu(button, rest.viewport ?? viewport)).toEqual(expected));
});

describe("capsuleLabelOf", () => {
  const base: CapsuleState = { page: "current", publishSuccess: false, preparing: false, printing: false, disabled: false, disabledReason: null, selectedCount: 0 };
  it.each([
    { case: "success first", s: { publishSuccess: true, printing: true }, key: "completed" },
    { case: "preparing the current drawing", s: { preparing: true }, key: "preparingCurrent" },
    { case: "printing the batch", s: { page: "batch" as const, printing: true }, key: "printingBatch" },
    { case: "recognizing", s: { disabled: true, disabledReason: "recognizing" }, key: "recognizing" },
    { case: "no printable drawings", s: { disabled: true, disabledReason: "empty-result" }, key: "noPrintable" },
    { case: "another disabled reason", s: { disabled: true, disabledReason: "printing" }, key: "unavailable" },
    { case: "a disabled batch page", s: { page: "batch" as const, disabled: true }, key: "checkDrawingSet" },
    { case: "nothing selected", s: {}, key: "printNow" },
    { case: "a selection", s: { selectedCount: 3 }, key: "publishSelected" },
  ])("$case", ({ s, key }) => expect(capsuleLabelOf({ ...base, ...s }).key).toBe(key));
});
