import { describe, expect, it } from "vitest";

import {
  dwgCardId,
  dwgErrorKey,
  keepPreviousDwgCard,
  normalizePathKey,
  selectedSheetCount,
  sheetNodeName,
  type DrawingLayoutsEntry,
  type SheetSetCard,
  type SheetSetSnapshot,
  type VirtualSheetSet,
} from "./cardModel";
import { dstCardFromSnapshot, dwgCardFromLayouts, virtualCardFromDocument } from "./cardsFromReplies";
import { clearAllSelections, toggleCardAll, toggleCardChecked, toggleCardGroup, toggleCardSheet } from "./cardSelection";

describe("path key", () => {
  it.each([
    { path: "C:\\Drawings\\a.dwg", key: "c:/drawings/a.dwg" },
    { path: "c:/drawings/A.DWG/", key: "c:/drawings/a.dwg" },
    { path: "  /Users/a.dwg  ", key: "/Users/a.dwg" },
    { path: "/Users/A.dwg", key: "/Users/A.dwg" },
    { path: "\\\\Server\\Share\\X.dwg", key: "//server/share/x.dwg" },
    { path: "/p/dir///", key: "/p/dir" },
    { path: "relative\\Path.dwg", key: "relative/Path.dwg" },
    { path: "   ", key: "" },
  ])("$path → $key", ({ path, key }) => {
    expect(normalizePathKey(path)).toBe(key);
  });

  it("gives one card id to spellings of one Windows drawing, two to macOS paths that differ in case", () => {
    expect(dwgCardId("C:\\Drawings\\a.dwg")).toBe(dwgCardId("c:/drawings/A.DWG/"));
    expect(dwgCardId("/Users/a.dwg")).not.toBe(dwgCardId("/Users/A.dwg"));
  });
});

it.each([
  { number: " A-1 ", title: " Plan ", name: "A-1 - Plan" },
  { number: "", title: "Plan", name: "Plan" },
  { number: "A-1", title: "  ", name: "A-1" },
  { number: undefined, title: undefined, name: "" },
])("sheet node name of $number / $title", ({ number, title, name }) => {
  expect(sheetNodeName(number, title)).toBe(name);
});

it.each([
  { code: "unsaved_document", key: "sheetsetDwg.saveFirst" },
  { code: "no_active_document", key: "sheetsetDwg.noCad" },
  { code: "no_layouts", key: "sheetsetDwg.emptyLayouts" },
  { code: "drawing_layouts_unsupported", key: "sheetsetDwg.pluginUpgrade" },
  { code: "open_failed", key: "sheetsetDwg.unavailablePath" },
])("drawing error $code", ({ code, key }) => {
  expect(dwgErrorKey({ code, message: "m" })).toBe(key);
  expect(dwgErrorKey(undefined)).toBeUndefined();
});

const snapshot: SheetSetSnapshot = {
  id: "ss-1",
  dstPath: "/p/House.dst",
  name: "House",
  sheets: [
    { id: "s-1", name: "G-001 - Cover", title: "Cover", number: "G-001", layoutName: "Cover", parentName: "" },
    { id: "s-2", name: "A-101 - Plan", title: "Plan", number: "A-101", layoutName: "Plan", parentName: "Plans" },
    { id: "s-3", name: "A-201 - Profile", title: "Profile", number: "A-201", parentName: "Profiles" },
  ],
  subsets: [
    {
      id: "sub-1",
      name: "Plans",
      sheets: [{ id: "s-2", title: "Plan", number: "A-101", layoutName: "Plan" }],
      subsets: [{ id: "sub-2", name: "Profiles", sheets: [{ id: "s-3", title: "Profile", number: "A-201" }] }],
    },
  ],
};

describe("DST card", () => {
  it("has the root sheets first, then each subset before its descendants, everything selected", () => {
    const card = dstCardFromSnapshot(snapshot);
    expect(card).toMatchObject({ id: "local-dst:%2Fp%2FHouse.dst", type: "local_dst", name: "House.dst", sheetCount: 3, selectedCount: 3, checked: true, isOpen: true });
    expect(card.disciplines.map((g) => [g.id, g.nodeType, g.parentId, g.sheets.map((s) => s.id)])).toEqual([
      ["ss-1", "root", undefined, ["s-1"]],
      ["sub-1", "subset", "ss-1", ["s-2"]],
      ["sub-2", "subset", "sub-1", ["s-3"]],
    ]);
    expect(card.disciplines[2]!.sheets[0]!.nodeName).toBe("A-201 - Profile");
  });

  it("without root sheets has no root group, and without sheets is not checked", () => {
    const noRoot = dstCardFromSnapshot({ ...snapshot, sheets: snapshot.sheets!.slice(1) });
    expect(noRoot.disciplines[0]!.nodeType).toBe("subset");
    expect(dstCardFromSnapshot({ id: "e", dstPath: "/p/E.dst", sheets: [], subsets: [] }).checked).toBe(false);
  });
});

const entry = (layouts: DrawingLayoutsEntry["layouts"], extra: Partial<DrawingLayoutsEntry> = {}): DrawingLayoutsEntry => ({
  dwgPath: "/d/Site.dwg",
  displayName: "Site.dwg",
  hasFilePath: true,
  layouts,
  ...extra,
});
const selection = (card: SheetSetCard) => Object.fromEntries(card.disciplines.flatMap((g) => g.sheets).map((s) => [s.layoutName, s.selected]));

describe("DWG card", () => {
  it("drops Model, blank and repeated handles, sorts by tab order, selects everything the first time", () => {
    const card = dwgCardFromLayouts(
      entry([
        { name: "Model", handle: "22", tabOrder: 0 },
        { name: "B", handle: "2b", tabOrder: 2 },
        { name: "A", handle: "1A", tabOrder: 1 },
        { name: "Again", handle: "2B", tabOrder: 3 },
        { name: "Blank", handle: " ", tabOrder: 4 },
      ]),
      undefined,
      undefined,
      undefined,
    );
    expect(card.disciplines).toHaveLength(1);
    expect(card.disciplines[0]!.nodeType).toBe("current");
    expect(card.disciplines[0]!.sheets.map((s) => [s.id, s.name])).toEqual([
      [`${dwgCardId("/d/Site.dwg")}:1A`, "A"],
      [`${dwgCardId("/d/Site.dwg")}:2B`, "B"],
    ]);
    expect(card).toMatchObject({ type: "dwg_layouts", name: "Site.dwg", sheetCount: 2, selectedCount: 2, checked: true });
  });

  it("keeps the user's selection by handle on a re-read; a new layout arrives unselected", () => {
    const first = dwgCardFromLayouts(entry([{ name: "A", handle: "1a", tabOrder: 1 }, { name: "B", handle: "2B", tabOrder: 2 }]), undefined, undefined, undefined);
    const edited = toggleCardSheet([first], first.id, first.disciplines[0]!.sheets[1]!.id)[0]!;
    const reread = dwgCardFromLayouts(
      entry([{ name: "B renamed", handle: "2b", tabOrder: 1 }, { name: "A", handle: "1A", tabOrder: 2 }, { name: "C", handle: "3C", tabOrder: 3 }]),
      keepPreviousDwgCard(edited),
      undefined,
      undefined,
    );
    expect(selection(reread)).toEqual({ "B renamed": false, A: true, C: false });
    expect(reread).toMatchObject({ selectedCount: 1, checked: true });
  });

  it("after an error card without sheets, the next read selects everything", () => {
    const failed: SheetSetCard = { ...dwgCardFromLayouts(entry([], { error: { code: "open_failed", message: "gone" } }), undefined, undefined, undefined) };
    expect(failed).toMatchObject({ sheetCount: 0, errorKey: "sheetsetDwg.unavailablePath", error: "gone", checked: false });
    expect(keepPreviousDwgCard(failed)).toBeUndefined();
    const next = dwgCardFromLayouts(entry([{ name: "A", handle: "1A", tabOrder: 1 }]), keepPreviousDwgCard(failed), undefined, undefined);
    expect(next).toMatchObject({ selectedCount: 1, checked: true });
    expect(next.errorKey).toBeUndefined();
  });

  it("with only the Model layout is an unchecked empty-layouts card", () => {
    const card = dwgCardFromLayouts(entry([{ name: "MODEL", handle: "22", tabOrder: 0 }]), undefined, undefined, undefined);
    expect(card).toMatchObject({ sheetCount: 0, checked: false, errorKey: "sheetsetDwg.emptyLayouts" });
    expect(keepPreviousDwgCard(card)).toBe(card);
  });

  it("an unchecked card stays unchecked on a re-read", () => {
    const first = dwgCardFromLayouts(entry([{ name: "A", handle: "1A", tabOrder: 1 }]), undefined, undefined, undefined);
    const unchecked = { ...first, checked: false };
    expect(dwgCardFromLayouts(entry([{ name: "A", handle: "1A", tabOrder: 1 }]), unchecked, undefined, undefined).checked).toBe(false);
  });
});

const virtualSet = (revision: number, missing = false): VirtualSheetSet => ({
  document: {
    documentId: "vdwg-1",
    dwgPath: "/d/Site.dwg",
    revision,
    name: "Site",
    sheets: [
      { id: "sheet-1A", layoutHandle: "1A", tabOrder: 1, isMissing: false },
      { id: "sheet-2B", layoutHandle: "2B", tabOrder: 2, isMissing: missing },
    ],
  },
  snapshot: {
    id: "vdwg-1",
    sourceKind: "virtualDwg",
    sheets: [
      { id: "sheet-1A", name: "A-1", title: "A-1", layoutName: "A-1", parentName: "A" },
      { id: "sheet-2B", name: "A-2", title: "A-2", layoutName: "A-2", parentName: "A" },
    ],
    subsets: [{ id: "subset-auto-1", name: "A", sheets: [{ id: "sheet-1A" }, { id: "sheet-2B" }] }],
  },
  initialStructure: undefined,
  namingResults: [],
});

describe("virtual card", () => {
  it("carries the document, takes handles from it and leaves missing layouts unselected", () => {
    const card = virtualCardFromDocument(virtualSet(1, true), undefined, "2026-01-01T00:00:00Z");
    expect(card).toMatchObject({ id: dwgCardId("/d/Site.dwg"), type: "virtual_dwg", name: "Site", sheetCount: 2, selectedCount: 1, checked: true });
    expect(card.disciplines[0]!.sheets.map((s) => [s.layoutHandle, s.tabOrder, s.selected])).toEqual([["1A", 1, true], ["2B", 2, false]]);
    expect(card.disciplines[0]!.selected).toBe(false);
  });

  it("comes from a layouts entry with a virtual set, keeping the selection by handle, and carries an entry error", () => {
    const first = dwgCardFromLayouts(entry([], { virtualSheetSet: virtualSet(1) }), undefined, undefined, undefined);
    const edited = toggleCardSheet([first], first.id, "sheet-1A")[0]!;
    const reread = dwgCardFromLayouts(entry([], { virtualSheetSet: virtualSet(2) }), edited, undefined, undefined);
    expect(selection(reread)).toEqual({ "A-1": false, "A-2": true });
    const failed = dwgCardFromLayouts(entry([], { virtualSheetSet: virtualSet(2), error: { code: "x", message: "busy" } }), edited, undefined, undefined);
    expect(failed).toMatchObject({ type: "virtual_dwg", checked: false, errorKey: "sheetsetDwg.unavailablePath", error: "busy" });
  });

  it("is kept, unchecked with the error, when a re-read fails without a virtual set", () => {
    const card = virtualCardFromDocument(virtualSet(3), undefined, undefined);
    const kept = dwgCardFromLayouts({ dwgPath: "/d/Site.dwg", hasFilePath: true, error: { code: "open_failed", message: "locked" } }, card, undefined, undefined);
    expect(kept).toMatchObject({ type: "virtual_dwg", checked: false, loading: false, errorKey: "sheetsetDwg.unavailablePath", error: "locked" });
    expect(kept.virtualDocument?.revision).toBe(3);
  });
});

describe("card selection", () => {
  const dst = () => dstCardFromSnapshot(snapshot);

  it("a subset's group button covers its nested subsets, and clears them when all are selected", () => {
    const cleared = clearAllSelections([dst()]);
    const selected = toggleCardGroup(cleared, cleared[0]!.id, "sub-1")[0]!;
    expect(selected.disciplines.map((g) => [g.id, g.selected])).toEqual([["ss-1", false], ["sub-1", true], ["sub-2", true]]);
    expect(selected).toMatchObject({ selectedCount: 2, checked: true });
    const again = toggleCardGroup([selected], selected.id, "sub-1")[0]!;
    expect(again).toMatchObject({ selectedCount: 0, checked: false });
  });

  it("checking a card restores its partial selection, or selects everything when nothing was selected", () => {
    const card = dst();
    const partial = toggleCardSheet([card], card.id, "s-1")[0]!;
    const unchecked = { ...partial, checked: false };
    expect(toggleCardChecked([unchecked], card.id)[0]).toMatchObject({ checked: true, selectedCount: 2 });
    const cleared = toggleCardChecked([partial], card.id)[0]!;
    expect(cleared).toMatchObject({ checked: false, selectedCount: 0 });
    expect(toggleCardChecked([cleared], card.id)[0]).toMatchObject({ checked: true, selectedCount: 3 });
  });

  it("ignores cards in error or loading, and counts only usable cards", () => {
    const card = { ...dst(), loading: true };
    expect(toggleCardSheet([card], card.id, "s-1")[0]).toBe(card);
    expect(toggleCardAll([card], card.id)[0]).toBe(card);
    const failed = { ...dst(), id: "other", errorKey: "sheetsetDwg.unavailablePath" };
    expect(toggleCardChecked([failed], "other")[0]).toBe(failed);
    expect(selectedSheetCount([dst(), card, failed, { ...dst(), id: "u", checked: false }])).toBe(3);
  });

  it("select-all flips between all and none", () => {
    const card = dst();
    const one = toggleCardSheet([card], card.id, "s-2")[0]!;
    expect(toggleCardAll([one], card.id)[0]).toMatchObject({ selectedCount: 3, checked: true });
    expect(toggleCardAll([card], card.id)[0]).toMatchObject({ selectedCount: 0, checked: false });
  });
});
