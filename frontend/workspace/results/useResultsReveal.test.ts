import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { ResultsInfo } from "../mainWindow/slices/resultsSlice";
import { RESULTS_TOAST_HIDE_MS } from "../sheetSets/run/sheetSetRecord";
import { REVEAL_DELAY_MS, useResultsReveal } from "./useResultsReveal";

const info: ResultsInfo = { totalCount: 2, successCount: 2, timestamp: "", outputPath: "/out", device: "", historyTask: null, status: "success" };

describe("the results toast", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  function setup() {
    const shown: boolean[] = [];
    const hook = renderHook(() => useResultsReveal({ setResultsInfo: () => {}, setShowResultsToast: (s) => shown.push(s) }));
    return { hook, shown };
  }

  it("of a sheet-set run hides itself 10 s after it was shown", () => {
    const { hook, shown } = setup();
    act(() => hook.result.current.leave(info, RESULTS_TOAST_HIDE_MS));
    act(() => hook.result.current.revealAfterClose());
    act(() => void vi.advanceTimersByTime(REVEAL_DELAY_MS));
    expect(shown).toEqual([true]);
    act(() => void vi.advanceTimersByTime(RESULTS_TOAST_HIDE_MS - 1));
    expect(shown).toEqual([true]);
    act(() => void vi.advanceTimersByTime(1));
    expect(shown).toEqual([true, false]);
  });

  it("of the other pages stays until it is used", () => {
    const { hook, shown } = setup();
    act(() => hook.result.current.leave(info));
    act(() => hook.result.current.revealAfterClose());
    act(() => void vi.advanceTimersByTime(REVEAL_DELAY_MS + 10 * 60_000));
    expect(shown).toEqual([true]);
  });

  it("a new run drops the pending hide of the last one", () => {
    const { hook, shown } = setup();
    act(() => hook.result.current.leave(info, RESULTS_TOAST_HIDE_MS));
    act(() => hook.result.current.revealAfterClose());
    act(() => void vi.advanceTimersByTime(REVEAL_DELAY_MS));
    act(() => hook.result.current.clear());
    act(() => void vi.advanceTimersByTime(RESULTS_TOAST_HIDE_MS));
    expect(shown).toEqual([true]);
    expect(hook.result.current.publishSuccess).toBe(false);
  });
});
