import { describe, expect, it } from "vitest";

import { appendToQueue, batchDrawings, drawingPathKey, nextQueueSort, queueEntryId, sortQueue, type QueueEntry } from "./batchQueue";
import {
  baseNameOf,
  batchOpenTarget,
  batchTaskOutcome,
  drawingDocumentStatus,
  extractHasFrames,
  fallbackPaperOf,
  matchingPrinter,
  openedByBatch,
} from "./batchRules";

const entry = (filePath: string, over: Partial<QueueEntry> = {}): QueueEntry => ({
  id: filePath,
  name: filePath.split(/[\\/]/).pop() ?? "",
  filePath,
  selected: false,
  status: "pending",
  ...over,
});
const clock = { nowMs: 1700000000000, random: () => 0.5 };

describe("drawingPathKey", () => {
  it.each([
    { case: "slashes turn into backslashes", path: "C:/Work/A.dwg", key: "c:\\work\\a.dwg" },
    { case: "trimmed and lower-cased", path: "  /srv/Plans/B.DWG ", key: "\\srv\\plans\\b.dwg" },
    { case: "trailing slashes go", path: "/srv/plans//", key: "\\srv\\plans" },
    { case: "blank stays empty", path: "   ", key: "" },
  ])("$case", ({ path, key }) => expect(drawingPathKey(path)).toBe(key));
});

describe("appendToQueue", () => {
  it.each([
    { case: "the same file in another case and slash direction is added once", queue: ["/srv/a.dwg"], paths: ["\\SRV\\A.DWG", "/srv/b.dxf"], added: ["/srv/b.dxf"] },
    { case: "a path repeated among the new ones is added once", queue: [], paths: ["/x/c.dwg", "/X/C.dwg"], added: ["/x/c.dwg"] },
    { case: "only drawings", queue: [], paths: ["/x/notes.txt", "/x/d.DXF", "/x/e.dwg.bak"], added: ["/x/d.DXF"] },
    { case: "nothing new", queue: ["/x/a.dwg"], paths: ["/x/a.dwg"], added: [] },
  ])("$case", ({ queue, paths, added }) => {
    const result = appendToQueue(queue.map((p) => entry(p, { selected: true })), paths, clock);
    expect(result.added).toBe(added.length);
    expect(result.queue.slice(queue.length).map((e) => e.filePath)).toEqual(added);
    expect(result.queue.every((e) => !e.selected)).toBe(true);
    expect(result.queue.slice(queue.length).every((e) => e.status === "pending")).toBe(true);
  });

  it("names an entry by its last path component and ids it by time and six base-36 characters", () => {
    const [added] = appendToQueue([], ["C:\\plans\\Level 1.dwg"], clock).queue;
    expect(added?.name).toBe("Level 1.dwg");
    expect(queueEntryId(clock.nowMs, clock.random)).toBe("file-1700000000000-iiiiii");
  });
});

describe("batchDrawings", () => {
  it.each([
    { case: "the selected entries with a path", queue: [entry("/a.dwg", { selected: true }), entry("/b.dwg")], paths: ["/a.dwg"] },
    { case: "every entry with a path when none is selected", queue: [entry("/a.dwg"), entry("", { name: "lost.dwg" })], paths: ["/a.dwg"] },
    { case: "a selected entry without a path does not count", queue: [entry("", { selected: true, name: "x.dwg" }), entry("/b.dwg")], paths: ["/b.dwg"] },
  ])("$case", ({ queue, paths }) => expect(batchDrawings(queue).map((e) => e.filePath)).toEqual(paths));
});

describe("queue sort", () => {
  it.each([
    { case: "a new column starts ascending", current: { column: 3, ascending: false }, column: 2, next: { column: 2, ascending: true } },
    { case: "the same column flips", current: { column: 2, ascending: true }, column: 2, next: { column: 2, ascending: false } },
    { case: "the status column does not sort", current: { column: 2, ascending: true }, column: 4, next: null },
  ])("$case", ({ current, column, next }) => expect(nextQueueSort(current, column)).toEqual(next));

  it("sorts by name or path as text", () => {
    const queue = [entry("/z/b.dwg"), entry("/a/c.dwg"), entry("/m/a.dwg")];
    expect(sortQueue(queue, { column: 2, ascending: true }).map((e) => e.name)).toEqual(["a.dwg", "b.dwg", "c.dwg"]);
    expect(sortQueue(queue, { column: 3, ascending: false }).map((e) => e.filePath)).toEqual(["/z/b.dwg", "/m/a.dwg", "/a/c.dwg"]);
  });
});

describe("CAD replies", () => {
  it.each([
    { case: "empty", reply: "  ", frames: false },
    { case: "zero", reply: "0", frames: false },
    { case: "None", reply: " None\n", frames: false },
    { case: "an error", reply: "Error: no drawing", frames: false },
    { case: "recognition input", reply: "L;0,0;10,0", frames: true },
  ])("extract reply $case", ({ reply, frames }) => expect(extractHasFrames(reply)).toBe(frames));

  it.each([
    { case: "opened by the batch", reply: "OPENED:a.dwg", closes: true },
    { case: "already the current drawing", reply: "ALREADY_CURRENT:a.dwg", closes: false },
    { case: "switched to an open drawing", reply: " SWITCHED:a.dwg", closes: false },
  ])("an open reply $case", ({ reply, closes }) => expect(openedByBatch(reply)).toBe(closes));
});

describe("matching inputs", () => {
  const papers = [
    { canonicalName: "ISO_A3_(420.00_x_297.00_MM)", localeName: "ISO A3", width: 420, height: 297 },
    { canonicalName: "ISO_A1_(841.00_x_594.00_MM)", localeName: "ISO A1", width: 841, height: 594 },
  ];
  it.each([
    { case: "the preferences' paper by locale name", prefs: "ISO A1", loader: "", paper: "ISO_A1_(841.00_x_594.00_MM)" },
    { case: "the preferences' paper by canonical name", prefs: "ISO_A3_(420.00_x_297.00_MM)", loader: "ISO A1", paper: "ISO_A3_(420.00_x_297.00_MM)" },
    { case: "else the loader's selected paper", prefs: "Letter", loader: "ISO A3", paper: "ISO_A3_(420.00_x_297.00_MM)" },
    { case: "none when nothing matches", prefs: "", loader: "", paper: undefined },
  ])("fallback paper: $case", ({ prefs, loader, paper }) => expect(fallbackPaperOf(papers, prefs, loader)).toBe(paper));

  it("takes the first printer that is set", () => {
    expect([matchingPrinter("A.pc3", "B.pc3", "C.pc3"), matchingPrinter("", "B.pc3", "C.pc3"), matchingPrinter("", "", "")]).toEqual([
      "A.pc3",
      "B.pc3",
      "DWG To PDF.pc3",
    ]);
  });

  it("takes the name without its last extension", () => expect([baseNameOf("Plan.v2.dwg"), baseNameOf("Plan")]).toEqual(["Plan.v2", "Plan"]));
});

describe("batch outcome", () => {
  const run = { openTarget: "/out/Plan", outputRoot: "/out" };
  it("opens the drawing's folder for one drawing and the root for several", () => {
    expect([batchOpenTarget(1, run), batchOpenTarget(3, run)]).toEqual(["/out/Plan", "/out"]);
  });

  it.each([
    { case: "cancelled", o: { cancelled: true, failed: true, successCount: 2 }, status: "cancelled" },
    { case: "failures beside successes", o: { cancelled: false, failed: true, successCount: 2 }, status: "partial" },
    { case: "failures only", o: { cancelled: false, failed: true, successCount: 0 }, status: "failed" },
    { case: "success", o: { cancelled: false, failed: false, successCount: 3 }, status: "success" },
  ])("document $case", ({ o, status }) => expect(drawingDocumentStatus(o)).toBe(status));

  it.each([
    {
      case: "cancelled and never started documents count as cancelled",
      statuses: ["success", "cancelled", "not_started"],
      totals: { successCount: 4, failureCount: 0 },
      cancel: true,
      expected: { status: "cancelled", successCount: 4, failureCount: 0, cancelledCount: 2 },
    },
    {
      case: "a failed drawing beside published frames is partial",
      statuses: ["success", "failed"],
      totals: { successCount: 3, failureCount: 1 },
      cancel: false,
      expected: { status: "partial", successCount: 3, failureCount: 1, cancelledCount: 0 },
    },
    {
      case: "only failures",
      statuses: ["failed", "failed"],
      totals: { successCount: 0, failureCount: 2 },
      cancel: false,
      expected: { status: "failed", successCount: 0, failureCount: 2, cancelledCount: 0 },
    },
  ])("task: $case", ({ statuses, totals, cancel, expected }) => {
    expect(batchTaskOutcome(statuses.map((status) => ({ status }) as never), totals, cancel)).toEqual(expected);
  });
});
