import { describe, expect, it } from "vitest";

import { namingVariableCatalogue, namingVariableCategories, type NamingVariable } from "../engine/catalogue";
import { blockVariablesOf, groupScannedBlocks, libraryCategories, visibleVariables, withTransform } from "./variableList";

const plain = (v: NamingVariable) => ({ title: v.displayTitle ?? v.id, description: v.displayDescription ?? "" });
const dst = (id: string, title: string): NamingVariable => ({
  id, categoryId: "custom_properties", categoryIds: ["custom_properties"], sortOrder: 0, insertText: `[${id}]`,
  supportsCaseTransform: true, displayTitle: title, displayDescription: "Sheet property", runtimeSheetSet: true,
});

describe("variable library filter", () => {
  it.each([
    { target: "model", categories: ["all", "system_env", "date", "frame", "publish", "block_dynamic"] },
    { target: "sheetset", categories: ["all", "system_env", "date", "sheet_set", "sheet", "publish", "custom_properties", "block_dynamic"] },
  ])("offers the $target categories", ({ target, categories }) => {
    expect(libraryCategories(namingVariableCategories, target)).toEqual(categories);
  });

  const all = [...namingVariableCatalogue, dst("sheet::Zone", "Zone"), ...blockVariablesOf([{ blockName: "TB", blockHandle: "1", attributes: [{ tag: "NO" }] }])];

  it.each([
    { case: "a model rule lists no sheet variables", target: "model", category: "all", search: "", has: "frame.index", lacks: ["sheet.name", "sheet::Zone"] },
    { case: "a sheet-set rule lists no frame variables", target: "sheetset", category: "all", search: "", has: "sheet.name", lacks: ["frame.index"] },
    { case: "block entries are listed only under Dynamic Blocks", target: "model", category: "all", search: "", has: "system.date", lacks: ["Block::TB::NO"] },
    { case: "a category narrows the list", target: "model", category: "date", search: "", has: "system.yyyymmdd", lacks: ["system.username", "frame.index"] },
    { case: "a search matches ids ignoring case", target: "model", category: "all", search: "DWGNAME", has: "frame.dwgname", lacks: ["frame.index"] },
    { case: "a search matches a run-time title", target: "sheetset", category: "custom_properties", search: "zon", has: "sheet::Zone", lacks: ["sheet.name"] },
  ])("$case", ({ target, category, search, has, lacks }) => {
    const ids = visibleVariables(all, { target, category, search, titleOf: plain }).map((v) => v.id);
    expect(ids).toContain(has);
    for (const id of lacks) expect(ids).not.toContain(id);
  });
});

describe("tokens with a transform", () => {
  it.each([
    { token: "[frame.index]", transform: "noPadding", out: "[frame.index|noPadding]" },
    { token: "[sheet.name]", transform: "upper", out: "[sheet.name|upper]" },
    { token: "[frame.index]", transform: "upper", out: "[frame.index|upper]" },
    { token: "[sheet.name]", transform: "noPadding", out: "[sheet.name]" },
    { token: "[sheet.name]", transform: "", out: "[sheet.name]" },
    { token: "plain", transform: "upper", out: "plain" },
  ])("$token with '$transform' gives $out", ({ token, transform, out }) => {
    expect(withTransform(token, transform)).toBe(out);
  });
});

describe("scanned blocks", () => {
  it("merges blocks by name and tags ignoring case, and drops blank names, tags and empty blocks", () => {
    const grouped = groupScannedBlocks([
      { blockName: " TB ", blockHandle: "A1", attributes: [{ tag: "NO" }, { tag: " " }] },
      { blockName: "tb", blockHandle: "B2", attributes: [{ tag: "no " }, { tag: "DATE" }] },
      { blockName: "", blockHandle: "C3", attributes: [{ tag: "X" }] },
      { blockName: "EMPTY", blockHandle: "D4", attributes: [] },
      null,
    ]);
    expect(grouped).toEqual([{ blockName: "TB", blockHandle: "A1", attributes: [{ tag: "NO" }, { tag: "DATE" }] }]);
    expect(blockVariablesOf(grouped).map((v) => [v.id, v.sortOrder, v.insertText])).toEqual([
      ["Block::TB::NO", 0, "[Block::TB::NO]"],
      ["Block::TB::DATE", 1, "[Block::TB::DATE]"],
    ]);
  });
});
