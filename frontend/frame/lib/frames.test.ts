import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { framesAtMostEvery } from "./frames";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"] });
});
afterEach(() => vi.useRealTimers());

describe("framesAtMostEvery", () => {
  it("runs the first call in the next frame and holds later ones until the gap has passed", () => {
    const schedule = framesAtMostEvery(100);
    const ran: number[] = [];
    const mark = () => ran.push(performance.now());
    schedule(mark);
    expect(ran).toHaveLength(0);
    vi.advanceTimersByTime(20);
    expect(ran).toHaveLength(1);
    const first = ran[0]!;

    schedule(mark);
    vi.advanceTimersByTime(60);
    expect(ran, "a second change 60 ms after the first waits").toHaveLength(1);
    vi.advanceTimersByTime(80);
    expect(ran).toHaveLength(2);
    expect(ran[1]! - first).toBeGreaterThanOrEqual(100);

    // A change long after the last one is not held back.
    vi.advanceTimersByTime(500);
    schedule(mark);
    vi.advanceTimersByTime(20);
    expect(ran).toHaveLength(3);
  });

  it.each([
    ["while it waits out the gap", 30],
    ["once it waits for its frame", 125],
  ])("cancels a call %s", (_label, cancelAfter) => {
    const schedule = framesAtMostEvery(100);
    schedule(() => {});
    vi.advanceTimersByTime(20);
    const cb = vi.fn();
    const cancel = schedule(cb);
    vi.advanceTimersByTime(cancelAfter - 20);
    cancel();
    vi.advanceTimersByTime(500);
    expect(cb).not.toHaveBeenCalled();
  });
});
