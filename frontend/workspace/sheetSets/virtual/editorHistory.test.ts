import { describe, expect, it } from "vitest";

import { canRedo, canUndo, commitTextEdit, editedEntry, HISTORY_LIMIT, pushHistory, redo, replacePresent, startHistory, undo, type HistoryEntry } from "./editorHistory";
import { renameNode, type VirtualSheetSetDocument } from "./virtualDocument";

const doc = (name: string): VirtualSheetSetDocument => ({
  documentId: "vdwg-1",
  dwgPath: "/a.dwg",
  revision: 1,
  name,
  rootChildren: [{ nodeType: "subset", id: "G" }],
  subsets: [{ id: "G", name: "Old", children: [] }],
  sheets: [],
});
const entry = (name: string): HistoryEntry => ({ document: doc(name), namingResults: [], diagnosticsStale: false });

describe("undo history", () => {
  it(`keeps only the newest ${HISTORY_LIMIT} of 60 structural edits`, () => {
    let h = startHistory(entry("e0"));
    for (let i = 1; i <= 60; i += 1) h = pushHistory(h, entry(`e${i}`));
    expect(h.past).toHaveLength(HISTORY_LIMIT);
    let undone = 0;
    while (h.past.length > 0) {
      h = undo(h);
      undone += 1;
    }
    expect(undone).toBe(50);
    expect(h.present.document.name).toBe("e10");
  });

  it("an entry equal to its base records nothing and keeps the redo list", () => {
    let h = pushHistory(startHistory(entry("a")), entry("b"));
    h = undo(h);
    const same = pushHistory(h, entry("a"));
    expect(same.past).toHaveLength(0);
    expect(same.future).toHaveLength(1);
  });

  it("a new edit clears the redo list; redo moves the present back to the past", () => {
    let h = pushHistory(pushHistory(startHistory(entry("a")), entry("b")), entry("c"));
    h = undo(h);
    expect(h.present.document.name).toBe("b");
    h = redo(h);
    expect(h.present.document.name).toBe("c");
    h = pushHistory(undo(h), entry("d"));
    expect(h.future).toEqual([]);
  });

  it("typing ABC between focus and blur is one undo step; undo restores the old name and redo returns ABC", () => {
    let h = startHistory(entry("Set"));
    const base = h.present;
    for (const typed of ["A", "AB", "ABC"]) h = replacePresent(h, editedEntry(h.present, renameNode(h.present.document, "G", typed)));
    expect(canUndo(h, base)).toBe(true);
    expect(canRedo(h, base)).toBe(false);
    h = commitTextEdit(h, base);
    expect(h.past).toHaveLength(1);
    h = undo(h);
    expect(h.present.document.subsets[0]?.name).toBe("Old");
    h = redo(h);
    expect(h.present.document.subsets[0]?.name).toBe("ABC");
  });

  it("a field left with its old text restores the base silently", () => {
    let h = startHistory(entry("Set"));
    const base = h.present;
    h = replacePresent(h, editedEntry(h.present, renameNode(h.present.document, "G", "X")));
    h = replacePresent(h, editedEntry(h.present, renameNode(h.present.document, "G", "Old")));
    h = commitTextEdit(h, base);
    expect(h.past).toHaveLength(0);
    expect(h.present).toBe(base);
  });

  it("a real change marks existing naming results stale; no change leaves them", () => {
    const withResults: HistoryEntry = { ...entry("a"), namingResults: [{ subsetId: "G", oldName: "", newName: "", status: "generated", duplicate: false, code: "", message: "" }] };
    expect(editedEntry(withResults, doc("b")).diagnosticsStale).toBe(true);
    expect(editedEntry(withResults, doc("a"))).toBe(withResults);
    expect(editedEntry(entry("a"), doc("b")).diagnosticsStale).toBe(false);
  });
});
