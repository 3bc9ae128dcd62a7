import { describe, expect, it } from "vitest";

import { namingVariableCatalogue, sheetSetNameVariables, variableFitsTarget } from "./catalogue";
import { builtInRuleText, builtInSaveIdentity, pickNamingRule, rulesForOutputMode, ruleSupportsOutputMode } from "./rules";
import {
  checkNamingVariables,
  isKnownVariableToken,
  ruleVariableWarnings,
  scopeMismatchTokens,
  validateNamingExpression,
} from "./validation";

const english = {
  invalidExpression: "The naming expression contains an unclosed variable or an unsupported transform.",
  backslashes: "Please use forward slashes (/) instead of backslashes (\\) for nested folders.",
  illegalCharacters: 'Path contains invalid characters (avoid *, ?, ", <, >, |).',
  consecutiveSlashes: "Consecutive slashes (//) create empty folder names.",
  folderSpaces: "Folder names should not start or end with spaces.",
};

describe("path validation", () => {
  it.each([
    ["", ""],
    ["/a/b/", ""],
    ["[frame.dwgname]/[frame.index]", ""],
    ["a\\b", english.backslashes],
    ["a/ b", english.folderSpaces],
    ["a /b", english.folderSpaces],
    ["[sheet.name]*", english.illegalCharacters],
    ["a?b", english.illegalCharacters],
    ['a"b', english.illegalCharacters],
    ["a<b>", english.illegalCharacters],
    ["a//b", english.consecutiveSlashes],
    ["[x|y]", english.invalidExpression],
    ["[a", english.invalidExpression],
    // a token's own content is not a literal: slashes and spaces inside it pass
    ["[ sheet.name ]/x", ""],
    // checks run in order: the backslash wins over the later faults
    ["a\\b//c*", english.backslashes],
  ])("%j gives %j", (expression, message) => {
    expect(validateNamingExpression(expression, "en")).toEqual({ isValid: message === "", message });
  });

  it("answers in the language of the short code, Simplified Chinese by default", () => {
    const zh = validateNamingExpression("a//b");
    const zht = validateNamingExpression("a//b", "zht");
    expect(zh.isValid).toBe(false);
    expect(zh.message).not.toBe(english.consecutiveSlashes);
    expect(zht.message).not.toBe(zh.message);
  });
});

describe("sheet-set editor variable check", () => {
  it.each([
    ["", { isValid: true }],
    ["[SHEET.NAME|trim]-[system.year]", { isValid: true }],
    ["[Block::TB::NO]", { isValid: true }],
    ["[a", { isValid: false, error: "syntax" }],
    ["[Block::A::B::X]", { isValid: false, error: "invalidBlock", token: "Block::A::B::X" }],
    ["[Block:: ::T]", { isValid: false, error: "invalidBlock", token: "Block:: ::T" }],
    ["[Block::A:B::T]", { isValid: false, error: "invalidBlock", token: "Block::A:B::T" }],
    ["[frame.index]", { isValid: false, error: "unknownVariable", token: "frame.index" }],
    ["[publish.pageindex]", { isValid: false, error: "unknownVariable", token: "publish.pageindex" }],
    ["[sheet::Client]", { isValid: false, error: "unknownVariable", token: "sheet::Client" }],
    ["[sheet.nothing]", { isValid: false, error: "unknownVariable", token: "sheet.nothing" }],
  ])("%j gives %j", (expression, expected) => {
    expect(checkNamingVariables(expression)).toEqual(expected);
  });
});

describe("scope of variables", () => {
  it("lets system, date, publish and block variables serve both targets", () => {
    const byId = (id: string) => namingVariableCatalogue.find((v) => v.id === id)!;
    const fits = (id: string) => [variableFitsTarget(byId(id), "model"), variableFitsTarget(byId(id), "sheetset")];
    expect(fits("system.date")).toEqual([true, true]);
    expect(fits("publish.totalpages")).toEqual([true, true]);
    expect(fits("frame.index")).toEqual([true, false]);
    expect(fits("sheet.name")).toEqual([false, true]);
    expect(fits("sheetset.projectname")).toEqual([false, true]);
    expect(variableFitsTarget({ categoryId: "block_dynamic", categoryIds: ["block_dynamic"] }, undefined)).toBe(true);
    expect(variableFitsTarget({ categoryId: "custom_properties", categoryIds: ["custom_properties"] }, "model")).toBe(false);
  });

  it("lists date entries under System and Date & Time, with their positions in the System list", () => {
    const date = namingVariableCatalogue.find((v) => v.id === "system.date")!;
    expect(date).toMatchObject({ categoryId: "system_env", categoryIds: ["system_env", "date"], sortOrder: 6, insertText: "[system.date]" });
    expect(namingVariableCatalogue).toHaveLength(48);
    expect(sheetSetNameVariables.map((v) => v.id).slice(17)).toEqual([
      "sheetset.name",
      "sheetset.dstfilename",
      "sheetset.dstname",
      "sheet.name",
      "sheet.number",
      "sheet.title",
      "sheet.sheetsetname",
      "sheet.requiredlayoutname",
      "sheet.actuallayoutname",
      "sheet.relativepath",
      "sheet.subsetname",
      "sheet.toplevelsubsetname",
    ]);
  });

  it("highlights only known keys", () => {
    expect(isKnownVariableToken("SHEET.Name|upper", namingVariableCatalogue)).toBe(true);
    expect(isKnownVariableToken("sheet.name|pad2", namingVariableCatalogue)).toBe(false);
    expect(isKnownVariableToken("", namingVariableCatalogue)).toBe(false);
    expect(isKnownVariableToken("nothing", namingVariableCatalogue)).toBe(false);
  });

  it.each([
    [["[sheet.name]-[sheet.name|upper]"], "model", ["[sheet.name]"]],
    // keys differing only in case are one key, shown as first written
    [["[Sheet.Name]", "[sheet.name|x]"], "model", ["[Sheet.Name]"]],
    [["[sheetset::Client]/[sheet.title|bad]", "[frame.index]"], "model", ["[sheetset::Client]", "[sheet.title]"]],
    [["[frame.index]-[FRAME.Paper]", "[sheet.name]"], "sheetset", ["[frame.index]", "[FRAME.Paper]"]],
    [["", undefined, "[system.date]"], "model", []],
  ])("%j for %s warns %j", (formulas, target, expected) => {
    expect(scopeMismatchTokens(formulas, target)).toEqual(expected);
  });

  it("warns over a rule's five formulas for its target", () => {
    const rule = { publishTarget: undefined, pathFormula: "[sheet.subsetname]", formula: "[frame.index]", mergeLabelFormula: "[sheet.name]" };
    expect(ruleVariableWarnings(rule)).toEqual(["[sheet.subsetname]", "[sheet.name]"]);
    expect(ruleVariableWarnings({ ...rule, publishTarget: "sheetset" })).toEqual(["[frame.index]"]);
  });
});

describe("rule choice", () => {
  const rules = [
    { id: "m1", publishTarget: "model", formula: "a", mergeFormula: " " },
    { id: "s1", publishTarget: "sheetset", formula: "b", mergeFormula: "c" },
    { id: "m2", formula: "d", mergeFormula: "e" },
  ];

  it("needs the file formula of the mode", () => {
    expect(ruleSupportsOutputMode(rules[0]!, "merge")).toBe(false);
    expect(ruleSupportsOutputMode(rules[0]!, "single")).toBe(true);
    expect(rulesForOutputMode(rules, "merge").map((r) => r.id)).toEqual(["s1", "m2"]);
    expect(rulesForOutputMode(rules, "single", "model").map((r) => r.id)).toEqual(["m1", "m2"]);
  });

  it("picks the rule by id within the target, else the first that fits", () => {
    expect(pickNamingRule(rules, "single", "m2", "model")?.id).toBe("m2");
    expect(pickNamingRule(rules, "single", "s1", "model")?.id).toBe("m1");
    expect(pickNamingRule(rules, "merge", "m1", "model")?.id).toBe("m2");
    expect(pickNamingRule([rules[0]!], "merge", "m1")).toBeUndefined();
  });
});

describe("built-in rules", () => {
  const stored = {
    id: "t1",
    builtInKey: "tpl-default",
    name: "stored name",
    description: "stored description",
    publishTarget: "model",
    formula: "[frame.dwgname]-[frame.index]",
    pathFormula: "[frame.dwgname]",
  };

  it("shows the message texts in the UI's language, and a user rule's own texts", () => {
    expect(builtInRuleText(stored, "en-US").name).toBe("Drawing Folder");
    expect(builtInRuleText(stored, "zh-CN").name).not.toBe("Drawing Folder");
    expect(builtInRuleText({ builtInKey: "tpl-sheetset-structured" }, "en").name).toBe("Sheet Set - By Subset");
    expect(builtInRuleText({ name: "Mine" }, "en-US")).toEqual({ name: "Mine", description: "" });
  });

  it("keeps the stored identity when a built-in rule is saved unchanged", () => {
    const opened = builtInRuleText(stored, "en-US");
    const edited = { ...stored, name: opened.name, description: opened.description, mergeFormula: "" };
    expect(builtInSaveIdentity(stored, edited, opened)).toEqual({ name: "stored name", description: "stored description", outputMode: "single" });
  });

  it.each([
    ["a renamed rule", { name: "Renamed" }],
    ["a changed formula", { formula: "x" }],
    ["another target", { publishTarget: "sheetset" }],
    ["a changed subset switch", { rootSheetsAsSingle: true }],
  ])("stores the edited identity for %s", (_label, change) => {
    const opened = builtInRuleText(stored, "en-US");
    const edited = { ...stored, name: opened.name, description: opened.description, outputMode: "merge", ...change };
    expect(builtInSaveIdentity(stored, edited, opened)).toEqual({
      name: edited.name,
      description: opened.description,
      outputMode: "merge",
    });
  });

  it("stores the edited identity when nothing was opened or the rule is the user's", () => {
    const edited = { ...stored, name: "Drawing Folder" };
    expect(builtInSaveIdentity(stored, edited, null).name).toBe("Drawing Folder");
    expect(builtInSaveIdentity({ ...stored, builtInKey: undefined }, edited, { name: "Drawing Folder", description: "" }).name).toBe(
      "Drawing Folder",
    );
  });
});
