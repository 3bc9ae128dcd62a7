import { describe, expect, it } from "vitest";

import { connectionIdentityOf, documentIdentityOf, documentKeyOfPath, recognitionContextKeyOf } from "../mainWindow/documentKey";
import type { RecognizedSheet } from "../recognition/recognizedSheet";
import {
  contextTargets,
  filterSheets,
  isSameDocument,
  nextSort,
  paperChangeText,
  planRecognitionVisit,
  publishDisabledReasonOf,
  rangeIds,
  sortKeyOf,
  sortedOrder,
  type PublishDisabledInput,
  type VisitInput,
} from "./currentDocumentRules";

const row = (id: string, over: Partial<RecognizedSheet> = {}): RecognizedSheet => ({
  id,
  seq: id,
  name: `Plan-${id}`,
  frameSize: "420x297",
  frameWidth: 420,
  frameHeight: 297,
  minX: 0,
  minY: 0,
  maxX: 420,
  maxY: 297,
  layout: "Model",
  space: "model",
  paperName: "ISO A3",
  matchedPaperCanon: "ISO_A3",
  scale: 1,
  unmatched: false,
  selected: false,
  status: "pending",
  ...over,
});

describe("derived identities", () => {
  it.each([
    { case: "drive letter, either slash, any case", a: "C:\\Jobs\\Tower.DWG", b: "c:/jobs/tower.dwg", same: true },
    { case: "network path without case", a: "\\\\Server\\Share\\A.dwg", b: "//server/share/a.dwg", same: true },
    { case: "POSIX paths keep their case", a: "/jobs/Tower.dwg", b: "/jobs/tower.dwg", same: false },
    { case: "trailing slash and quotes are dropped", a: '"/jobs/a.dwg/"', b: "/jobs/a.dwg", same: true },
    { case: "an empty path is never the same", a: "", b: "", same: false },
    { case: "another drawing", a: "/jobs/a.dwg", b: "/jobs/b.dwg", same: false },
  ])("$case", ({ a, b, same }) => {
    expect(isSameDocument(a, b)).toBe(same);
  });

  it("document, connection and recognition keys name their parts, and the recognition key is empty until print settings are ready", () => {
    const doc = documentIdentityOf("inst", "c1", documentKeyOfPath("C:\\A.dwg"));
    expect(doc).toBe('["inst","c1","c:/a.dwg"]');
    expect(connectionIdentityOf("inst", "2026-01-01T00:00:00Z")).toBe('["inst","2026-01-01T00:00:00Z"]');
    expect(recognitionContextKeyOf(false, doc, "DWG To PDF.pc3")).toBe("");
    expect(recognitionContextKeyOf(true, doc, "DWG To PDF.pc3")).not.toBe(recognitionContextKeyOf(true, doc, "Other.pc3"));
  });
});

describe("publish-disabled reason", () => {
  const base: PublishDisabledInput = {
    publishing: false, activeTab: "model", printMode: "batch", recognizing: false, rowCount: 3,
    sheetSetImporting: false, sheetSetClientUsable: true, sheetSetHasSelection: true,
  };
  it.each([
    { case: "a running publish wins over everything", over: { publishing: true, recognizing: true, rowCount: 0 }, reason: "printing" },
    { case: "recognition on the current-document page", over: { recognizing: true }, reason: "recognizing" },
    { case: "no rows on the current-document page", over: { rowCount: 0 }, reason: "empty-result" },
    { case: "rows and nothing running", over: {}, reason: null },
    { case: "the multi-drawing page is not judged by rows", over: { printMode: "single", rowCount: 0 }, reason: null },
    { case: "a sheet-set import", over: { activeTab: "sheetset", sheetSetImporting: true }, reason: "recognizing" },
    { case: "sheet sets without a usable client", over: { activeTab: "sheetset", sheetSetClientUsable: false }, reason: "selection-required" },
    { case: "sheet sets without a selected sheet", over: { activeTab: "sheetset", sheetSetHasSelection: false }, reason: "selection-required" },
  ] as const)("$case", ({ over, reason }) => {
    expect(publishDisabledReasonOf({ ...base, ...over })).toBe(reason);
  });
});

describe("selection rules", () => {
  const rows = ["01", "02", "03", "04", "05"].map((id) => row(id));
  it.each([
    { case: "anchor before the clicked row", anchor: "02", clicked: "04", ids: ["02", "03", "04"] },
    { case: "anchor after the clicked row", anchor: "05", clicked: "03", ids: ["03", "04", "05"] },
    { case: "no anchor: the clicked row alone", anchor: null, clicked: "03", ids: ["03"] },
    { case: "an anchor no longer shown: the clicked row alone", anchor: "99", clicked: "01", ids: ["01"] },
  ])("Shift-click range: $case", ({ anchor, clicked, ids }) => {
    expect(rangeIds(rows, anchor, clicked)).toEqual(ids);
  });

  it.each([
    { case: "a selected row targets every selected row", selected: ["01", "03"], clicked: "03", ids: ["01", "03"], selectOnly: false },
    { case: "an unselected row targets itself and becomes the only selection", selected: ["01", "03"], clicked: "02", ids: ["02"], selectOnly: true },
  ])("right-click: $case", ({ selected, clicked, ids, selectOnly }) => {
    const list = rows.map((r) => ({ ...r, selected: selected.includes(r.id) }));
    expect(contextTargets(list, clicked)).toEqual({ ids, selectOnly });
  });

  it.each([
    { case: "model keeps model rows only", filter: "model", ids: ["m1", "m2"] },
    { case: "paper keeps paper rows only", filter: "paper", ids: ["p1"] },
    { case: "all keeps every row", filter: "all", ids: ["m1", "p1", "m2"] },
  ] as const)("space filter: $case", ({ filter, ids }) => {
    const list = [row("m1"), row("p1", { space: "paper" }), row("m2")];
    expect(filterSheets(list, filter, []).map((r) => r.id)).toEqual(ids);
  });

  it("rows missing from the sort order follow the ordered ones in their own order", () => {
    const list = [row("a"), row("b"), row("c"), row("d")];
    expect(filterSheets(list, "model", ["c", "a"]).map((r) => r.id)).toEqual(["c", "a", "b", "d"]);
  });
});

describe("sort keys", () => {
  it.each([
    { case: "1: seq as an integer", column: 1, value: row("x", { seq: "07" }), key: 7 },
    { case: "1: a seq that is no number counts 0", column: 1, value: row("x", { seq: "A" }), key: 0 },
    { case: "3: frame area", column: 3, value: row("x"), key: 420 * 297 },
    { case: "3: the frame size text without sides", column: 3, value: row("x", { frameWidth: 0, frameHeight: 0, frameSize: "12.5" }), key: 12.5 },
    { case: "4: scale", column: 4, value: row("x", { scale: 2.5 }), key: 2.5 },
    { case: "6: layout, else space", column: 6, value: row("x", { layout: "" }), key: "model" },
  ])("$case", ({ column, value, key }) => {
    expect(sortKeyOf(value, column)).toBe(key);
  });

  it("numbers sort as numbers, texts by the locale, and the same column flips the direction", () => {
    const list = [row("a", { seq: "10", name: "b" }), row("b", { seq: "9", name: "A" }), row("c", { seq: "100", name: "c" })];
    expect(sortedOrder(list, 1, true, "en-US")).toEqual(["b", "a", "c"]);
    expect(sortedOrder(list, 2, true, "en-US")).toEqual(["b", "a", "c"]);
    expect(sortedOrder(list, 1, false, "en-US")).toEqual(["c", "a", "b"]);
    expect(nextSort({ column: 2, ascending: true }, 2)).toEqual({ column: 2, ascending: false });
    expect(nextSort({ column: 2, ascending: false }, 4)).toEqual({ column: 4, ascending: true });
  });
});

describe("recognition visit", () => {
  const ready: VisitInput = {
    activeTab: "model", onCurrentDocumentPage: true, clientId: "c1", documentReady: true, documentKey: "/a.dwg", printSettingsReady: true,
  };
  const started = { clientId: "c1", documentKey: "/a.dwg", recognitionStarted: true };
  it.each([
    { case: "the console tab leaves the visit", input: { activeTab: "console" }, visit: started, action: "leave" },
    { case: "no ready document leaves the visit", input: { documentReady: false }, visit: started, action: "leave" },
    { case: "another page keeps the visit", input: { onCurrentDocumentPage: false }, visit: null, action: "keep" },
    { case: "the same drawing, already recognised", input: {}, visit: started, action: "keep" },
    { case: "a new drawing with ready settings recognises", input: { documentKey: "/b.dwg" }, visit: started, action: "recognize" },
    { case: "not ready settings wait", input: { printSettingsReady: false }, visit: null, action: "wait" },
    { case: "waiting, then ready: recognises once", input: {}, visit: { ...started, recognitionStarted: false }, action: "recognize" },
    { case: "a new drawing while a publish runs waits for the run's end", input: { documentKey: "/b.dwg", publishing: true }, visit: started, action: "keep" },
    { case: "after the run, the new drawing recognises", input: { documentKey: "/b.dwg", publishing: false }, visit: started, action: "recognize" },
  ])("$case", ({ input, visit, action }) => {
    expect(planRecognitionVisit({ ...ready, ...input }, visit).action).toBe(action);
  });
});

describe("paper change toast", () => {
  it.each([
    { case: "one old name", previous: ["ISO A4"], changed: 1, text: "Frame paper: ISO A4 → ISO A3. Updated paper matching and recalculated scale for 1 frame(s)." },
    { case: "distinct old names, an empty one as --", previous: ["ISO A4", "", "ISO A4"], changed: 3, text: "Frame paper: ISO A4 / -- → ISO A3. Updated paper matching and recalculated scale for 3 frame(s)." },
    { case: "the same name: no arrow", previous: ["ISO A3"], changed: 1, text: "Frame paper: ISO A3. Updated paper matching and recalculated scale for 1 frame(s)." },
    { case: "nothing changed: no toast", previous: ["ISO A3"], changed: 0, text: null },
  ])("$case", ({ previous, changed, text }) => {
    expect(paperChangeText(previous, "ISO A3", changed, "en")).toBe(text);
  });
});
