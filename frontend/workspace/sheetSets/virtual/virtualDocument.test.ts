import { describe, expect, it } from "vitest";

import {
  dissolveSubset,
  hasInvalidNames,
  isMeaningfulMove,
  moveNode,
  removeMissingSheet,
  ROOT_ID,
  toVirtualRequest,
  virtualPathKey,
  type VirtualNodeRef,
  type VirtualSheetSetDocument,
} from "./virtualDocument";

const sheet = (id: string, over: Record<string, unknown> = {}) => ({
  id,
  titleOverride: null,
  number: "",
  layoutName: id.toUpperCase(),
  layoutHandle: id,
  tabOrder: 0,
  isMissing: false,
  ...over,
});
const s = (id: string): VirtualNodeRef => ({ nodeType: "sheet", id });
const g = (id: string): VirtualNodeRef => ({ nodeType: "subset", id });

/** root: [a, b, c, G1]; G1: [d, G2]; G2: [e] */
function fixture(): VirtualSheetSetDocument {
  return {
    documentId: "vdwg-1",
    dwgPath: "/plans/tower.dwg",
    revision: 3,
    name: "Tower",
    rootChildren: [s("a"), s("b"), s("c"), g("G1")],
    subsets: [
      { id: "G1", name: "Ground", children: [s("d"), g("G2")] },
      { id: "G2", name: "Core", children: [s("e")] },
    ],
    sheets: ["a", "b", "c", "d", "e"].map((id) => sheet(id)),
  };
}
const ids = (refs: VirtualNodeRef[]) => refs.map((r) => r.id);
const listOf = (d: VirtualSheetSetDocument, parent: string) =>
  ids(parent === ROOT_ID ? d.rootChildren : d.subsets.find((x) => x.id === parent)!.children);

describe("moveNode", () => {
  it.each([
    { case: "first of the root after the third (index 3 becomes 2)", id: "a", target: ROOT_ID, index: 3, root: ["b", "c", "a", "G1"] },
    { case: "forward to the very end of its own list", id: "a", target: ROOT_ID, index: 4, root: ["b", "c", "G1", "a"] },
    { case: "backward within its list keeps the index", id: "c", target: ROOT_ID, index: 0, root: ["c", "a", "b", "G1"] },
    { case: "no index appends at the end", id: "b", target: ROOT_ID, index: undefined, root: ["a", "c", "G1", "b"] },
    { case: "an index past the end is clamped", id: "a", target: ROOT_ID, index: 99, root: ["b", "c", "G1", "a"] },
    { case: "a negative index is clamped to the start", id: "c", target: ROOT_ID, index: -5, root: ["c", "a", "b", "G1"] },
    { case: "into a nested subset at an index", id: "a", target: "G2", index: 0, root: ["b", "c", "G1"], g2: ["a", "e"] },
    { case: "out of a nested subset to the root start", id: "e", target: ROOT_ID, index: 0, root: ["e", "a", "b", "c", "G1"], g2: [] },
  ])("$case", ({ id, target, index, root, g2 }) => {
    const moved = moveNode(fixture(), id, target, index);
    expect(listOf(moved, ROOT_ID)).toEqual(root);
    if (g2) expect(listOf(moved, "G2")).toEqual(g2);
  });

  it.each([
    { case: "a subset into itself", id: "G1", target: "G1" },
    { case: "a subset into its child subset (cycle guard)", id: "G1", target: "G2" },
    { case: "the root", id: ROOT_ID, target: "G1" },
    { case: "a node without a parent", id: "orphan", target: ROOT_ID },
    { case: "into a sheet", id: "a", target: "b" },
    { case: "into an unknown subset", id: "a", target: "nope" },
  ])("refuses $case and returns the same document", ({ id, target }) => {
    const doc = fixture();
    expect(moveNode(doc, id, target, 0)).toBe(doc);
    expect(isMeaningfulMove(doc, id, target, 0)).toBe(false);
  });

  it.each([
    { case: "to its own place", id: "b", target: ROOT_ID, index: 1, meaningful: false },
    { case: "to just after itself (forward by one)", id: "b", target: ROOT_ID, index: 2, meaningful: false },
    { case: "the last to the end", id: "G1", target: ROOT_ID, index: undefined, meaningful: false },
    { case: "two ahead", id: "b", target: ROOT_ID, index: 3, meaningful: true },
    { case: "into another list", id: "b", target: "G1", index: 0, meaningful: true },
  ])("a move $case is meaningful: $meaningful", ({ id, target, index, meaningful }) => {
    expect(isMeaningfulMove(fixture(), id, target, index)).toBe(meaningful);
  });
});

describe("dissolveSubset", () => {
  it("puts the children in order at the subset's place and deletes the record", () => {
    const doc: VirtualSheetSetDocument = {
      ...fixture(),
      rootChildren: [s("x"), g("S"), s("y")],
      subsets: [{ id: "S", name: "S", children: [s("a"), s("b")] }],
      sheets: ["x", "a", "b", "y"].map((id) => sheet(id)),
    };
    const out = dissolveSubset(doc, "S");
    expect(ids(out.rootChildren)).toEqual(["x", "a", "b", "y"]);
    expect(out.subsets).toEqual([]);
  });

  it("a nested subset dissolves into its parent subset, keeping its own subsets", () => {
    const out = dissolveSubset(fixture(), "G1");
    expect(listOf(out, ROOT_ID)).toEqual(["a", "b", "c", "d", "G2"]);
    expect(out.subsets.map((x) => x.id)).toEqual(["G2"]);
  });

  it.each([
    { case: "a sheet id", id: "a" },
    { case: "an unknown id", id: "zz" },
  ])("refuses $case", ({ id }) => {
    const doc = fixture();
    expect(dissolveSubset(doc, id)).toBe(doc);
  });
});

describe("removeMissingSheet and hasInvalidNames", () => {
  it("removes only a missing sheet, from its list and the sheet records", () => {
    const doc = { ...fixture(), sheets: fixture().sheets.map((x) => (x.id === "e" ? { ...x, isMissing: true } : x)) };
    const out = removeMissingSheet(doc, "e");
    expect(listOf(out, "G2")).toEqual([]);
    expect(out.sheets.map((x) => x.id)).toEqual(["a", "b", "c", "d"]);
    expect(removeMissingSheet(doc, "a")).toBe(doc);
  });

  it.each([
    { case: "all names filled", patch: {}, invalid: false },
    { case: "a blank document name", patch: { name: "  " }, invalid: true },
    { case: "a blank subset name", patch: { subsets: [{ id: "G1", name: "", children: [] }] }, invalid: true },
    { case: "a blank custom title", patch: { sheets: [sheet("a", { titleOverride: " " })] }, invalid: true },
    { case: "a title that follows the layout", patch: { sheets: [sheet("a", { titleOverride: null, layoutName: "" })] }, invalid: false },
  ])("$case: invalid $invalid", ({ patch, invalid }) => {
    expect(hasInvalidNames({ ...fixture(), ...patch } as VirtualSheetSetDocument)).toBe(invalid);
  });
});

describe("toVirtualRequest", () => {
  it("sends the revision as expected revision, the default expression, and no layout fields", () => {
    const request = toVirtualRequest(fixture());
    expect(request.expectedRevision).toBe(3);
    expect(request.topLevelSubsetNameExpression).toContain("[sheet.name]");
    expect(request.sheets[0]).toEqual({ id: "a", titleOverride: null, number: "" });
    expect(toVirtualRequest({ ...fixture(), topLevelSubsetNameExpression: "" }).topLevelSubsetNameExpression).toBe("");
  });

  it.each([
    { path: "  C:\\Plans\\A.dwg\\ ", key: "c:/plans/a.dwg" },
    { path: "//Server/Share/A.dwg", key: "//server/share/a.dwg" },
    { path: "/Plans/A.dwg/", key: "/Plans/A.dwg" },
  ])("path key of $path", ({ path, key }) => {
    expect(virtualPathKey(path)).toBe(key);
  });
});
