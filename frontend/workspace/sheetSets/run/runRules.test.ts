import { describe, expect, it } from "vitest";

import { publishCandidates, publishSourceOf, type PublishCard } from "./publishSources";
import {
  documentStatusOnProgress,
  newProgressToken,
  progressBatch,
  progressFileName,
  progressOutputName,
  progressPercentOf,
  resultsOutputPath,
  sheetSetArtifacts,
  summarizeSheetSetDocument,
  summarizeSheetSetTask,
  type SheetSetPublishProgress,
  type SheetSetResultGroup,
} from "./runRules";

const record = (over: Partial<SheetSetPublishProgress>): SheetSetPublishProgress => ({
  progressToken: "t",
  sourceIndex: 1,
  phase: "printing_layout",
  itemStatus: "",
  totalLayouts: 0,
  completedLayouts: 0,
  percent: 0,
  dwgPath: "",
  sourceName: "",
  layoutName: "",
  pageName: "",
  ...over,
});

describe("the percent rule", () => {
  it.each([
    { case: "completed is 100", r: { phase: "completed", percent: 40 }, p: 100 },
    { case: "a service 100 before completion shows 99", r: { percent: 100 }, p: 99 },
    { case: "a service percent is taken", r: { percent: 37.5 }, p: 37.5 },
    { case: "reading the DST without a percent", r: { phase: "reading_dst" }, p: 0 },
    { case: "cleanup without a percent", r: { phase: "cleanup" }, p: 98 },
    { case: "no percent: 20 + 65 × done / total", r: { totalLayouts: 4, completedLayouts: 2 }, p: 53 },
    { case: "done above total is clamped", r: { totalLayouts: 4, completedLayouts: 9 }, p: 85 },
    { case: "negative done is clamped", r: { totalLayouts: 4, completedLayouts: -2 }, p: 20 },
    { case: "no total", r: { totalLayouts: 0, completedLayouts: 3 }, p: 20 },
    { case: "a non-finite percent is ignored", r: { percent: Number.NaN, totalLayouts: 2, completedLayouts: 1 }, p: 53 },
    { case: "a negative percent is ignored", r: { percent: -5, phase: "reading_dst" }, p: 0 },
  ])("$case", ({ r, p }) => {
    expect(progressPercentOf(record(r))).toBe(p);
  });

  it.each([
    { case: "printing: the next layout", r: { phase: "printing_layout", totalLayouts: 3, completedLayouts: 1 }, batch: { total: 3, index: 2 } },
    { case: "printing the last stays at the total", r: { phase: "printing_layout", totalLayouts: 3, completedLayouts: 3 }, batch: { total: 3, index: 3 } },
    { case: "after a layout: the done count", r: { phase: "layout_completed", totalLayouts: 3, completedLayouts: 2 }, batch: { total: 3, index: 2 } },
    { case: "nothing done yet counts 1", r: { phase: "opening_dwg", totalLayouts: 3, completedLayouts: 0 }, batch: { total: 3, index: 1 } },
    { case: "no total: no change", r: { phase: "merging", totalLayouts: 0 }, batch: null },
  ])("batch figures: $case", ({ r, batch }) => {
    expect(progressBatch(record(r))).toEqual(batch);
  });

  it.each([
    { r: { dwgPath: "C:\\Plans\\Tower.DWG" }, file: "Tower.DWG" },
    { r: { dwgPath: "", sourceName: "Tower" }, file: "Tower.dwg" },
    { r: { dwgPath: "/p/site.dxf" }, file: "site.dxf" },
    { r: { layoutName: "A-101" }, file: "A-101" },
  ])("file name of $r", ({ r, file }) => {
    expect(progressFileName(record(r))).toBe(file);
  });

  it("output name drops a final .pdf of the page, else the layout", () => {
    expect(progressOutputName(record({ pageName: "/out/A-101.PDF", layoutName: "L" }))).toBe("A-101");
    expect(progressOutputName(record({ layoutName: "L" }))).toBe("L");
  });

  it.each([
    { current: "not_started", phase: "opening_dwg", item: "", next: "running" },
    { current: "running", phase: "printing_layout", item: "", next: null },
    { current: "running", phase: "source_completed", item: "completed", next: "success" },
    { current: "not_started", phase: "source_completed", item: "partial", next: "partial" },
  ] as const)("document $current on $phase → $next", ({ current, phase, item, next }) => {
    expect(documentStatusOnProgress(current, { phase, itemStatus: item })).toBe(next);
  });

  it("progress tokens use a UUID, else time and hex digits", () => {
    expect(newProgressToken(() => "u-1", 5, Math.random)).toBe("sheetset-u-1");
    expect(newProgressToken(undefined, 1700, () => 0.5)).toBe("sheetset-1700-888888888888");
  });
});

const group = (sourceIndex: number, status: string, items: string[], over: Partial<SheetSetResultGroup> = {}): SheetSetResultGroup => ({
  sourceIndex,
  sourceName: "Tower",
  status,
  finalOutputPath: "",
  outputDirectory: "",
  items: items.map((s, k) => ({ status: s, layoutName: `L${k + 1}`, message: s === "failed" ? `fault ${k + 1}` : "" })),
  ...over,
});

describe("the summaries of a run", () => {
  it.each([
    { case: "all completed", items: ["completed", "completed"], total: 2, run: "completed", want: { successCount: 2, failureCount: 0, cancelledCount: 0, status: "success" } },
    { case: "a failure among successes", items: ["completed", "failed"], total: 2, run: "partial", want: { successCount: 1, failureCount: 1, cancelledCount: 0, status: "partial", errorMessage: "fault 2" } },
    { case: "only failures", items: ["failed"], total: 1, run: "failed", want: { successCount: 0, failureCount: 1, status: "failed" } },
    { case: "missing items are failures", items: ["completed"], total: 3, run: "partial", want: { successCount: 1, failureCount: 2, cancelledCount: 0, status: "partial" } },
    { case: "missing items are cancelled in a cancelled run", items: ["completed"], total: 3, run: "cancelled", want: { successCount: 1, failureCount: 0, cancelledCount: 2, status: "partial" } },
    { case: "an odd item status counts cancelled in a cancelled run", items: ["completed", "queued"], total: 2, run: "cancelled", want: { failureCount: 0, cancelledCount: 1 } },
    { case: "an odd item status is a failure otherwise", items: ["completed", "queued"], total: 2, run: "partial", want: { failureCount: 1, cancelledCount: 0, errorMessage: "" } },
    { case: "only cancellations", items: ["cancelled", "cancelled"], total: 2, run: "cancelled", want: { successCount: 0, cancelledCount: 2, status: "cancelled" } },
    { case: "no items at all", items: [], total: 0, run: "completed", want: { successCount: 0, failureCount: 0, status: "failed" } },
  ])("document: $case", ({ items, total, run, want }) => {
    expect(summarizeSheetSetDocument([group(1, "x", items)], total, run)).toMatchObject(want);
  });

  it.each([
    { case: "a cancelled run is cancelled", run: "cancelled", docs: [[1, 0, 0]], status: "cancelled" },
    { case: "all good", run: "completed", docs: [[2, 0, 0], [1, 0, 0]], status: "success" },
    { case: "a failure in one document", run: "partial", docs: [[2, 0, 0], [0, 1, 0]], status: "partial" },
    { case: "nothing succeeded", run: "failed", docs: [[0, 1, 0], [0, 0, 1]], status: "failed" },
    { case: "nothing at all", run: "completed", docs: [], status: "failed" },
  ])("task: $case", ({ run, docs, status }) => {
    const documents = docs.map(([successCount = 0, failureCount = 0, cancelledCount = 0]) => ({ successCount, failureCount, cancelledCount }));
    expect(summarizeSheetSetTask(documents, run).status).toBe(status);
  });

  it("artifacts: one per group, paths from the group or its first item, empty ones dropped", () => {
    const groups = [
      group(1, "completed", ["completed"], { finalOutputPath: "/out/Tower/A.pdf" }),
      group(1, "failed", ["failed"], { items: [{ status: "failed", layoutName: "B", outputPath: "", message: "x" }] }),
      { ...group(1, "failed", []), sourceName: "" },
    ];
    const artifacts = sheetSetArtifacts("doc-1", groups, "");
    expect(artifacts.map((a) => [a.id, a.fileName, a.directoryPath, a.status])).toEqual([
      ["doc-1-artifact-1", "A.pdf", "/out/Tower", "generated"],
      ["doc-1-artifact-2", "Tower", "", "failed"],
    ]);
    expect(artifacts[0]?.pages[0]).toEqual({ id: "doc-1-artifact-1-page-1", frameIndex: 1, name: "L1", paper: "", status: "generated" });
  });

  it("the toast opens the first completed group's file, else a completed item's, else the folder", () => {
    const item = { status: "completed", layoutName: "L", outputPath: "/out/L.pdf" };
    expect(resultsOutputPath({ status: "completed", groups: [group(1, "completed", [], { finalOutputPath: "/out/M.pdf" })] }, "/out")).toBe("/out/M.pdf");
    expect(resultsOutputPath({ status: "partial", groups: [{ ...group(1, "partial", []), items: [item] }] }, "/out")).toBe("/out/L.pdf");
    expect(resultsOutputPath({ status: "failed", groups: [] }, "/out")).toBe("/out");
  });
});

const sheetRow = (id: string, selected: boolean, over: Record<string, unknown> = {}) => ({ id, name: id, layoutName: `L-${id}`, layoutHandle: `H${id}`, tabOrder: 1, selected, ...over });

describe("publish sources", () => {
  it.each([
    {
      case: "a virtual card sends snapshot order, only sheets the snapshot has",
      card: {
        type: "virtual_dwg",
        dwgPath: "/a.dwg",
        virtualDocument: { documentId: "vdwg-1", revision: 4 },
        snapshot: { sheets: [{ id: "s2" }, { id: "s1" }] },
        disciplines: [{ sheets: [sheetRow("s1", true), sheetRow("s2", true), sheetRow("gone", true)] }],
      },
      source: { kind: "virtualDwg", dwgPath: "/a.dwg", documentId: "vdwg-1", expectedRevision: 4, selectedSheetIds: ["s2", "s1"], layoutNames: [] },
    },
    {
      case: "a DWG card sends layout names and layouts",
      card: { type: "dwg_layouts", dwgPath: "/b.dwg", disciplines: [{ sheets: [sheetRow("x", true), sheetRow("y", false), sheetRow("z", true, { layoutName: "", layoutHandle: undefined, tabOrder: undefined })] }] },
      source: { kind: "currentDwg", dwgPath: "/b.dwg", selectedSheetIds: [], layoutNames: ["L-x", "z"], layouts: [{ name: "L-x", handle: "Hx", tabOrder: 1 }, { name: "z", handle: "", tabOrder: 0 }] },
    },
    {
      case: "a current-layout card sends no layouts",
      card: { type: "current_layout", dwgPath: "/c.dwg", disciplines: [{ sheets: [sheetRow("x", true)] }] },
      source: { kind: "currentDwg", dwgPath: "/c.dwg", selectedSheetIds: [], layoutNames: ["L-x"] },
    },
    {
      case: "a DST card sends ids in tree order",
      card: { type: "local_dst", dstPath: "/s.dst", disciplines: [{ sheets: [sheetRow("r1", true)] }, { sheets: [sheetRow("g1", false), sheetRow("g2", true)] }] },
      source: { kind: "dst", dstPath: "/s.dst", selectedSheetIds: ["r1", "g2"], layoutNames: [] },
    },
  ])("$case", ({ card, source }) => {
    expect(publishSourceOf({ id: "c", name: "n", ...card } as PublishCard)).toEqual(source);
  });

  it("candidates leave out unchecked, failed, loading and empty cards", () => {
    const base = { type: "local_dst", name: "n", dstPath: "/s.dst", disciplines: [{ sheets: [sheetRow("a", true)] }] };
    const cards: PublishCard[] = [
      { ...base, id: "ok" },
      { ...base, id: "unchecked", checked: false },
      { ...base, id: "error", error: "bad" },
      { ...base, id: "loading", loading: true },
      { ...base, id: "none", disciplines: [{ sheets: [sheetRow("a", false)] }] },
    ];
    expect(publishCandidates(cards).map((c) => c.card.id)).toEqual(["ok"]);
  });
});
