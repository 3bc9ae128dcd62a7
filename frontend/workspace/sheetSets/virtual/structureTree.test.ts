import { describe, expect, it } from "vitest";

import { dropTargetAt, keyboardMoveTargets, treeRows, type MoveTarget } from "./structureTree";
import { ROOT_ID, type VirtualNodeRef, type VirtualSheetSetDocument } from "./virtualDocument";

const s = (id: string): VirtualNodeRef => ({ nodeType: "sheet", id });
const g = (id: string): VirtualNodeRef => ({ nodeType: "subset", id });
const sheet = (id: string, isMissing = false) => ({ id, titleOverride: null, number: "", layoutName: id, layoutHandle: id, tabOrder: 0, isMissing });

/** root: [a, G, b]; G: [c, d] */
const doc: VirtualSheetSetDocument = {
  documentId: "vdwg-1",
  dwgPath: "/a.dwg",
  revision: 1,
  name: "Set",
  rootChildren: [s("a"), g("G"), s("b"), s("ghost")],
  subsets: [{ id: "G", name: "Group", children: [s("c"), s("d")] }],
  sheets: [sheet("a"), sheet("b"), sheet("c"), sheet("d", true)],
};
const label = (t: MoveTarget) => `${t.kind}:${t.rowId}`;

describe("treeRows", () => {
  it("lists the root first, nodes depth-first, and skips ids without a record", () => {
    expect(treeRows(doc, new Set()).map((r) => `${r.depth}${r.id}`)).toEqual(["0@root", "1a", "1G", "2c", "2d", "1b"]);
  });

  it("leaves out the children of collapsed nodes", () => {
    expect(treeRows(doc, new Set(["G"])).map((r) => r.id)).toEqual([ROOT_ID, "a", "G", "b"]);
    expect(treeRows(doc, new Set([ROOT_ID])).map((r) => r.id)).toEqual([ROOT_ID]);
  });
});

describe("dropTargetAt", () => {
  const rows = treeRows(doc, new Set());
  const row = (id: string) => rows.find((r) => r.id === id)!;
  it.each([
    { case: "the root means its end", id: ROOT_ID, y: 0.1, expected: { kind: "rootEnd", parentId: ROOT_ID, index: 4 } },
    { case: "top quarter of a subset is before", id: "G", y: 0.2, expected: { kind: "before", parentId: ROOT_ID, index: 1 } },
    { case: "a quarter into a subset is inside", id: "G", y: 0.25, expected: { kind: "inside", parentId: "G", index: 2 } },
    { case: "just under three quarters is inside", id: "G", y: 0.74, expected: { kind: "inside", parentId: "G", index: 2 } },
    { case: "three quarters of a subset is after", id: "G", y: 0.75, expected: { kind: "after", parentId: ROOT_ID, index: 2 } },
    { case: "upper half of a sheet is before", id: "c", y: 0.49, expected: { kind: "before", parentId: "G", index: 0 } },
    { case: "lower half of a sheet is after", id: "c", y: 0.5, expected: { kind: "after", parentId: "G", index: 1 } },
  ])("$case", ({ id, y, expected }) => {
    expect(dropTargetAt(doc, row(id), y)).toMatchObject(expected);
  });
});

describe("keyboardMoveTargets", () => {
  it.each([
    {
      case: "a root sheet: no stop at its own place, each place once, the end of the root last",
      moving: "a",
      collapsed: [],
      expected: ["inside:G", "after:G", "before:c", "after:c", "after:b", "rootEnd:@root"],
    },
    {
      case: "a subset: its own subtree offers nothing",
      moving: "G",
      collapsed: [],
      expected: ["before:a", "after:b", "rootEnd:@root"],
    },
    {
      case: "a collapsed subset is still a place to move into; the end of the root lies past an id without a record",
      moving: "b",
      collapsed: ["G"],
      expected: ["before:a", "after:a", "inside:G", "rootEnd:@root"],
    },
  ])("$case", ({ moving, collapsed, expected }) => {
    const rows = treeRows(doc, new Set(collapsed));
    expect(keyboardMoveTargets(doc, rows, moving).map(label)).toEqual(expected);
  });
});
