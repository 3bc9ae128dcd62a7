import { describe, expect, it } from "vitest";

import { createRowStatusBatch, type RowStatus } from "./rowStatusBatch";

function harness() {
  const applied: Array<Array<[string, RowStatus]>> = [];
  const frames: Array<() => void> = [];
  let cancelled = 0;
  const batch = createRowStatusBatch(
    (changes) => applied.push([...changes]),
    (run) => {
      frames.push(run);
      return () => void (cancelled += 1);
    },
  );
  const nextFrame = () => frames.splice(0).forEach((run) => run());
  return { batch, applied, frames, nextFrame, cancels: () => cancelled };
}

describe("row statuses of a running publish", () => {
  it("reach the table once per frame, with each row's newest status", () => {
    const h = harness();
    h.batch.set("a", "printing");
    h.batch.set("a", "printed");
    h.batch.set("b", "printing");
    expect(h.applied).toEqual([]);
    expect(h.frames).toHaveLength(1);
    h.nextFrame();
    expect(h.applied).toEqual([[["a", "printed"], ["b", "printing"]]]);
    h.batch.set("b", "failed");
    h.nextFrame();
    expect(h.applied.at(-1)).toEqual([["b", "failed"]]);
  });

  it("a thousand frames' statuses within one frame are one change", () => {
    const h = harness();
    for (let i = 0; i < 1000; i += 1) {
      h.batch.set(`row-${i}`, "printing");
      h.batch.set(`row-${i}`, "printed");
    }
    h.nextFrame();
    expect(h.applied).toHaveLength(1);
    expect(h.applied[0]).toHaveLength(1000);
    expect(h.applied[0]!.every(([, status]) => status === "printed")).toBe(true);
  });

  it("flush applies what waits at once and drops the scheduled frame; with nothing waiting it does nothing", () => {
    const h = harness();
    h.batch.flush();
    expect(h.applied).toEqual([]);
    h.batch.set("a", "cancelled");
    h.batch.flush();
    expect(h.applied).toEqual([[["a", "cancelled"]]]);
    expect(h.cancels()).toBe(1);
    h.nextFrame();
    expect(h.applied).toHaveLength(1);
  });
});
