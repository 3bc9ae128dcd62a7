import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { framePercent } from "../engine/progressRecord";
import { batchPercent, usePublishProgressStore } from "./publishProgressStore";

const store = () => usePublishProgressStore.getState();
const nextFrame = () => vi.advanceTimersByTime(40);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "Date"] });
  store().resetProgress();
});
afterEach(() => vi.useRealTimers());

describe("coalescing and the percent that never goes down", () => {
  it("merges the changes of one frame into one write", () => {
    const writes = vi.fn();
    const unsubscribe = usePublishProgressStore.subscribe(writes);
    store().setProgressPercent(10);
    store().setProgressStatus("a");
    store().setProgressStatus((s) => `${s}b`);
    store().setPublishFrameTotal(4);
    expect(store().progressStatus).toBe("");
    expect(writes).not.toHaveBeenCalled();
    nextFrame();
    expect(writes).toHaveBeenCalledTimes(1);
    expect(store()).toMatchObject({ progressPercent: 10, progressStatus: "ab", publishFrameTotal: 4 });
    unsubscribe();
  });

  it.each([
    ["40 then 30 in one frame", [[40, 30]], 40],
    ["35 after a flushed 40", [[40], [35]], 40],
    ["above 100", [[140]], 100],
    ["below 0", [[-5]], 0],
    ["not a number", [[20], [Number.NaN]], 20],
  ])("%s leaves %d", (_label, frames, expected) => {
    for (const values of frames) {
      for (const value of values) store().setProgressPercent(value);
      nextFrame();
    }
    expect(store().progressPercent).toBe(expected);
  });

  it("lets only begin and reset lower the percent, and drops a pending change", () => {
    store().setProgressPercent(70);
    nextFrame();
    store().setProgressStatus("stale");
    store().resetProgress();
    store().setProgressPercent(10);
    nextFrame();
    expect(store()).toMatchObject({ progressPercent: 10, progressStatus: "" });
    store().setProgressStatus("late");
    store().beginProgress({ progressPercent: 130, progressLogs: Array.from({ length: 250 }, (_, i) => `l${i}`) });
    nextFrame();
    expect(store()).toMatchObject({ showPublishProgress: true, progressPercent: 100, progressStatus: "" });
    expect(store().progressLogs).toHaveLength(200);
    expect(store().progressLogs[0]).toBe("l50");
  });

  it("applies show and cancelling flags at once, and a late flush cannot undo them", () => {
    store().setShowPublishProgress(true);
    store().setProgressPercent(5);
    store().setShowPublishProgress(false);
    store().setIsPublishCancelling(true);
    expect(store()).toMatchObject({ showPublishProgress: false, isPublishCancelling: true });
    nextFrame();
    expect(store()).toMatchObject({ showPublishProgress: false, isPublishCancelling: true, progressPercent: 5 });
  });

  it("keeps the last 200 of 250 log lines", () => {
    store().setProgressLogs(Array.from({ length: 250 }, (_, i) => `line ${i}`));
    nextFrame();
    expect(store().progressLogs).toHaveLength(200);
    expect(store().progressLogs.at(-1)).toBe("line 249");
  });
});

describe("active item", () => {
  it.each([
    [{ index: 3, total: 2, outputName: "o" }, { index: 2, total: 2, percent: 100 }],
    [{ index: 0, total: 4, outputName: "o" }, { index: 1, total: 4, percent: 25 }],
    [{ index: 2, total: -1, outputName: "o" }, { index: 2, total: 0, percent: 0 }],
    [{ index: 1, total: 3, percent: 12, outputName: "o" }, { index: 1, total: 3, percent: 12 }],
  ])("%o is shown as %o", (item, expected) => {
    store().setActivePublishItem(item);
    nextFrame();
    expect(store().activeItem).toMatchObject(expected);
    expect(store()).toMatchObject({ publishFrameIndex: expected.index, publishFrameTotal: expected.total, currentDwgPercent: expected.percent });
  });

  it("appends the item's log line and keeps the drawing name unless one is given", () => {
    store().beginProgress({ currentPublishFileName: "A.dwg" });
    store().setActivePublishItem({ index: 1, total: 2, outputName: "A-01", logLine: "1: A-01" });
    nextFrame();
    expect(store()).toMatchObject({ currentPublishFileName: "A.dwg", currentPublishOutputName: "A-01", progressLogs: ["1: A-01"] });
    store().clearActivePublishItem();
    nextFrame();
    expect(store()).toMatchObject({ activeItem: null, currentPublishOutputName: "", publishFrameIndex: 0, publishFrameTotal: 0 });
  });
});

describe("engine progress", () => {
  const record = (percent: number, logs: string[], extra = {}) => ({
    show: true,
    percent,
    dwgPercent: percent,
    status: "Printing",
    logs,
    currentFileName: "A.dwg",
    currentOutputName: "",
    isBatch: false,
    frameIndex: 1,
    frameTotal: 3,
    activeItem: null,
    ...extra,
  });

  it("takes the item percent as overall percent outside a batch, and its logs replace the stored ones", () => {
    store().beginProgress();
    store().applyWorkflowProgress(record(36, ["a"]));
    store().applyWorkflowProgress(record(53, ["a", "b"]));
    nextFrame();
    expect(store()).toMatchObject({ progressPercent: 53, progressLogs: ["a", "b"], currentPublishFileName: "A.dwg", publishFrameTotal: 3 });
  });

  it.each([
    [2, 4, 50, 37.5],
    [1, 1, 100, 99],
    [4, 4, 100, 99],
    [6, 4, 50, 87.5],
  ])("in a batch, drawing %d of %d at %d percent shows %d", (index, total, item, expected) => {
    expect(batchPercent(index, total, item)).toBe(expected);
    store().beginProgress({ isPublishBatch: true });
    store().applyWorkflowProgress(record(item, [], { isBatch: true }), { batchIndex: index, batchTotal: total });
    nextFrame();
    expect(store().progressPercent).toBe(expected);
  });

  it("keeps the percent of a batch without a valid drawing index", () => {
    store().beginProgress({ isPublishBatch: true, progressPercent: 12 });
    store().applyWorkflowProgress(record(80, [], { isBatch: true }), { batchIndex: 0, batchTotal: 3 });
    nextFrame();
    expect(store().progressPercent).toBe(12);
  });

  it("keeps the earlier drawings' log lines in a batch, newest 200", () => {
    store().beginProgress({ isPublishBatch: true });
    const batch = (i: number) => ({ batchIndex: i, batchTotal: 3 });
    store().applyWorkflowProgress(record(20, ["d1 a"], { isBatch: true }), batch(1));
    store().applyWorkflowProgress(record(85, ["d1 a", "d1 b"], { isBatch: true }), batch(1));
    nextFrame();
    store().applyWorkflowProgress(record(20, ["d2 a"], { isBatch: true }), batch(2));
    nextFrame();
    store().applyWorkflowProgress(record(50, ["d2 a", "d2 b"], { isBatch: true }), batch(2));
    nextFrame();
    expect(store().progressLogs).toEqual(["d1 a", "d1 b", "d2 a", "d2 b"]);
    const many = Array.from({ length: 197 }, (_, i) => `d3 ${i}`);
    store().applyWorkflowProgress(record(50, many, { isBatch: true }), batch(3));
    nextFrame();
    expect(store().progressLogs).toHaveLength(200);
    expect(store().progressLogs.slice(0, 3)).toEqual(["d1 b", "d2 a", "d2 b"]);
    expect(store().progressLogs.at(-1)).toBe("d3 196");
  });
});

describe("frame progress rule", () => {
  it.each([
    [0, 0, 20],
    [0, Number.NaN, 20],
    [Number.NaN, 4, 20],
    [2, 4, 53],
    [5, 4, 85],
  ])("%d of %d items is %d", (done, total, expected) => {
    expect(framePercent(done, total)).toBe(expected);
  });
});

describe("the end of a run that did not complete", () => {
  it("applies what was pending first, clears the cancelling and the active item, and lasts until the next run", () => {
    store().beginProgress({ progressStatus: "Printing" });
    store().setIsPublishCancelling(true);
    store().setActivePublishItem({ index: 1, total: 3, outputName: "A.pdf" });
    store().setProgressStatus("Publishing failed");
    store().endProgress("failed");
    expect(store()).toMatchObject({
      progressOutcome: "failed",
      progressStatus: "Publishing failed",
      isPublishCancelling: false,
      activeItem: null,
      currentPublishOutputName: "",
    });
    nextFrame();
    expect(store().progressOutcome).toBe("failed");
    store().beginProgress();
    expect(store().progressOutcome).toBeNull();
    store().endProgress("cancelled");
    store().resetProgress();
    expect(store().progressOutcome).toBeNull();
  });
});
