import { describe, expect, it } from "vitest";

import { mapTemplatesToRules, templateToRule, type NamingTemplate } from "./templates";

const tpl = (over: Partial<NamingTemplate> & { id: string }): NamingTemplate => ({ name: over.id, ...over });

describe("mapTemplatesToRules", () => {
  it("maps every field, filling what the service left out", () => {
    const { namingRulesPool } = mapTemplatesToRules([
      tpl({
        id: "a", builtInKey: "tpl-default", name: "A", description: "d", publishTarget: "model", outputMode: "merge",
        isDefault: true, singleFileFormula: "f", singlePathFormula: "p", mergeFileFormula: "mf",
        mergePathFormula: "mp", mergeLabelFormula: "ml", rootSheetsAsSingle: true,
      }),
      tpl({ id: "b", publishTarget: "elsewhere", description: null, outputMode: null, isDefault: null }),
    ]);
    expect(namingRulesPool).toEqual([
      {
        id: "a", builtInKey: "tpl-default", name: "A", description: "d", publishTarget: "model", outputMode: "merge",
        isDefault: true, formula: "f", pathFormula: "p", mergeFormula: "mf", mergePathFormula: "mp",
        mergeLabelFormula: "ml", rootSheetsAsSingle: true, fallback: "NULL",
      },
      {
        id: "b", builtInKey: undefined, name: "b", description: "", publishTarget: "model", outputMode: "single",
        isDefault: false, formula: "", pathFormula: "", mergeFormula: "", mergePathFormula: "",
        mergeLabelFormula: "", rootSheetsAsSingle: false, fallback: "NULL",
      },
    ]);
  });

  it.each([
    {
      case: "the marked rule of each target",
      templates: [tpl({ id: "m1" }), tpl({ id: "m2", isDefault: true, singleFileFormula: "[frame.index]" }),
        tpl({ id: "s1", publishTarget: "sheetset" }), tpl({ id: "s2", publishTarget: "sheetset", isDefault: true })],
      model: "m2", sheetset: "s2", formula: "[frame.index]",
    },
    {
      case: "the first rule of a target without a mark",
      templates: [tpl({ id: "s1", publishTarget: "sheetset" }), tpl({ id: "m1", singleFileFormula: "x" }), tpl({ id: "m2" })],
      model: "m1", sheetset: "s1", formula: "x",
    },
    {
      case: "a mark on another target does not count",
      templates: [tpl({ id: "m1" }), tpl({ id: "s1", publishTarget: "sheetset", isDefault: true })],
      model: "m1", sheetset: "s1", formula: "",
    },
    { case: "no rules of a target", templates: [tpl({ id: "s1", publishTarget: "sheetset" })], model: "", sheetset: "s1", formula: "" },
    { case: "no rules at all", templates: [], model: "", sheetset: "", formula: "" },
  ])("picks $case as default", ({ templates, model, sheetset, formula }) => {
    const mapped = mapTemplatesToRules(templates);
    expect(mapped.defaultNamingRuleIds).toEqual({ model, sheetset });
    expect(mapped.activeNamingRuleId).toBe(model);
    expect(mapped.namingRule).toBe(formula);
  });

  it("keeps the service's order", () => {
    const ids = mapTemplatesToRules([tpl({ id: "z" }), tpl({ id: "a", publishTarget: "sheetset" }), tpl({ id: "m" })])
      .namingRulesPool.map((rule) => rule.id);
    expect(ids).toEqual(["z", "a", "m"]);
  });
});

describe("templateToRule", () => {
  it("keeps target and mode as received", () => {
    const rule = templateToRule(tpl({ id: "x", publishTarget: "sheetset", outputMode: "merge" }));
    expect([rule.publishTarget, rule.outputMode]).toEqual(["sheetset", "merge"]);
    const odd = templateToRule(tpl({ id: "y", publishTarget: "Model", outputMode: "" }));
    expect([odd.publishTarget, odd.outputMode]).toEqual(["Model", ""]);
  });
});
