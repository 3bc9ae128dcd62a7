import { describe, expect, it } from "vitest";

import { barPercent, batchPosition, itemCounts, shownPercent } from "../progress/progressView";
import { openTargetOf, reportOutcome, resultsToastText } from "./resultsRules";
import type { ResultsInfo } from "../mainWindow/slices/resultsSlice";

const info = (over: Partial<ResultsInfo> = {}): ResultsInfo => ({
  totalCount: 3, successCount: 3, timestamp: "", outputPath: "/out", device: "DWG To PDF.pc3", historyTask: null, status: "success", ...over,
});

describe("report outcome", () => {
  it.each([
    { case: "a cancelled task", over: { historyTask: { status: "cancelled" } }, outcome: "cancelled" },
    { case: "a running task", over: { historyTask: { status: "running" } }, outcome: "running" },
    { case: "a failed task", over: { historyTask: { status: "failed" } }, outcome: "failed" },
    { case: "warnings with some successes", over: { status: "warning" as const, successCount: 2 }, outcome: "partial" },
    { case: "warnings without successes", over: { status: "warning" as const, successCount: 0 }, outcome: "failed" },
    { case: "a document with a failed page", over: { historyTask: { status: "success", documents: [{ status: "success", artifacts: [{ status: "generated", pages: [{ status: "failed" }] }] }] } }, outcome: "partial" },
    { case: "fewer successes than items", over: { successCount: 2 }, outcome: "partial" },
    { case: "everything printed", over: {}, outcome: "success" },
  ])("$case", ({ over, outcome }) => {
    expect(reportOutcome(info(over as Partial<ResultsInfo>))).toBe(outcome);
  });

  it.each([
    { case: "no task on the multi-drawing page counts files", task: null, multi: true, text: "Published: 3/3 files" },
    { case: "no task elsewhere counts sheets", task: null, multi: false, text: "Published: 3/3 sheets" },
    { case: "a sheet-set task counts layouts", task: { taskKind: "sheetset" }, multi: false, text: "Published: 3/3 layouts" },
    { case: "a batch task counts sheets", task: { taskKind: "multi_dwg" }, multi: true, text: "Published: 3/3 sheets" },
  ])("toast: $case", ({ task, multi, text }) => {
    expect(resultsToastText(info({ historyTask: task }), multi, "en")).toBe(text);
  });

  it("opens the task's open target, else the output path", () => {
    expect(openTargetOf(info({ historyTask: { openTarget: "/out/Plan" } }))).toBe("/out/Plan");
    expect(openTargetOf(info({ historyTask: { openTarget: "" } }))).toBe("/out");
  });
});

describe("progress dialog", () => {
  it.each([
    { percent: 99.6, shown: 99 },
    { percent: 100, shown: 100 },
    { percent: 120, shown: 100 },
    { percent: Number.NaN, shown: 0 },
    { percent: 37.5, shown: 38 },
  ])("shows $percent as $shown", ({ percent, shown }) => {
    expect(shownPercent(percent)).toBe(shown);
  });

  it("counts items of the active item, else of the frame position, and shows the batch position", () => {
    const base = { publishFrameIndex: 2, publishFrameTotal: 5 };
    expect(itemCounts({ ...base, activeItem: null })).toEqual({ index: 2, total: 5, done: 2 });
    expect(itemCounts({ ...base, activeItem: { index: 4, total: 10, completed: 12, documentName: "", outputName: "", logLine: "", percent: 0 } })).toEqual({ index: 4, total: 10, done: 10 });
    expect(batchPosition({ isPublishBatch: false, publishBatchIndex: 0, publishBatchTotal: 0 })).toBe("1 / 1");
    expect(batchPosition({ isPublishBatch: true, publishBatchIndex: 2, publishBatchTotal: 0 })).toBe("2 / ?");
    const batch = { progressPercent: 40, isPublishBatch: true, publishBatchTotal: 3, activeItem: null, publishFrameIndex: 1, publishFrameTotal: 4 };
    expect(barPercent(batch, true)).toBe(25);
    expect(barPercent(batch, false)).toBe(40);
  });
});
