import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { buildRecognizedSheets, type RecognizedSheet } from "../recognition/recognizedSheet";
import { NamingPreview, PREVIEW_DELAY_MS, PreviewRowKeys, previewNames, type NamesByIndex, type PreviewJob } from "./namingPreview";

const rows = (count: number): RecognizedSheet[] =>
  buildRecognizedSheets(
    Array.from({ length: count }, (_, i) => ({ minX: i * 500, minY: 0, maxX: i * 500 + 420, maxY: 297, width: 420, height: 297 })),
    [],
    "Plan",
    "model",
  );

/** A job whose names arrive when the test says so. */
function job(key: string, revision = 1) {
  let resolve!: (names: NamesByIndex | null) => void;
  let reject!: (e: unknown) => void;
  const calls: Array<() => boolean> = [];
  const j: PreviewJob = {
    key,
    revision,
    names: (cancelled) => {
      calls.push(cancelled);
      return new Promise((res, rej) => ((resolve = res), (reject = rej)));
    },
  };
  return { job: j, calls, answer: (names: NamesByIndex | null) => resolve(names), fail: (e: unknown) => reject(e) };
}

describe("naming preview requests", () => {
  let applied: Array<[NamesByIndex, number]>;
  let warnings: string[];
  let preview: NamingPreview;
  beforeEach(() => {
    vi.useFakeTimers();
    applied = [];
    warnings = [];
    preview = new NamingPreview({ apply: (names, revision) => applied.push([names, revision]), warn: (m) => warnings.push(m) });
  });
  afterEach(() => preview.dispose());

  it("waits until the rows have been still for the delay, then asks once for the last state", async () => {
    const a = job("a");
    const b = job("b");
    const c = job("c");
    preview.schedule(a.job);
    await vi.advanceTimersByTimeAsync(PREVIEW_DELAY_MS - 50);
    preview.schedule(b.job);
    await vi.advanceTimersByTimeAsync(PREVIEW_DELAY_MS - 50);
    preview.schedule(c.job);
    await vi.advanceTimersByTimeAsync(PREVIEW_DELAY_MS - 1);
    expect([a.calls.length, b.calls.length, c.calls.length]).toEqual([0, 0, 0]);
    await vi.advanceTimersByTimeAsync(1);
    expect([a.calls.length, b.calls.length, c.calls.length]).toEqual([0, 0, 1]);
    c.answer({ 1: "SAME.pdf" });
    await vi.runAllTimersAsync();
    expect(applied).toEqual([[{ 1: "SAME.pdf" }, 1]]);
  });

  it("the same state is not asked again; a changed one is", async () => {
    const first = job("k");
    preview.schedule(first.job);
    await vi.advanceTimersByTimeAsync(PREVIEW_DELAY_MS);
    first.answer({ 1: "A.pdf" });
    await vi.runAllTimersAsync();
    const again = job("k");
    preview.schedule(again.job);
    await vi.runAllTimersAsync();
    expect(again.calls).toHaveLength(0);
    const changed = job("k2");
    preview.schedule(changed.job);
    await vi.runAllTimersAsync();
    expect(changed.calls).toHaveLength(1);
  });

  it("a preview overtaken while it runs applies nothing and reports no failure; only the newest names land, with their revision", async () => {
    const older = job("older", 1);
    preview.schedule(older.job);
    await vi.advanceTimersByTimeAsync(PREVIEW_DELAY_MS);
    expect(older.calls[0]!()).toBe(false);
    const newer = job("newer", 2);
    preview.schedule(newer.job);
    // The older one now knows it is stale, so it stops asking the drawing for blocks.
    expect(older.calls[0]!()).toBe(true);
    older.answer({ 1: "old.pdf" });
    await vi.advanceTimersByTimeAsync(PREVIEW_DELAY_MS);
    newer.answer({ 1: "new.pdf" });
    await vi.runAllTimersAsync();
    expect(applied).toEqual([[{ 1: "new.pdf" }, 2]]);

    const failing = job("failing");
    preview.schedule(failing.job);
    await vi.advanceTimersByTimeAsync(PREVIEW_DELAY_MS);
    preview.schedule(job("after").job);
    failing.fail(new Error("HTTP 500"));
    await vi.runAllTimersAsync();
    expect(warnings).toEqual([]);
  });

  it.each([
    ["an unanswered naming request", (j: ReturnType<typeof job>) => j.answer(null)],
    ["a thrown failure", (j: ReturnType<typeof job>) => j.fail(new Error("boom"))],
  ])("%s of the newest preview is only written to the console", async (_label, end) => {
    const j = job("x");
    preview.schedule(j.job);
    await vi.advanceTimersByTimeAsync(PREVIEW_DELAY_MS);
    end(j);
    await vi.runAllTimersAsync();
    expect(applied).toEqual([]);
    expect(warnings).toEqual(["[NamingPreview] Failed to resolve preview names."]);
  });

  it("stopping drops a pending preview", async () => {
    const j = job("x");
    preview.schedule(j.job);
    preview.schedule(null);
    await vi.runAllTimersAsync();
    expect(j.calls).toHaveLength(0);
  });
});

describe("rows a preview names", () => {
  const seqs = (list: readonly RecognizedSheet[]) => list.map((r) => r.seq).join(",");

  it("names all rows together when none is selected, as a publish of all of them", async () => {
    const asked: string[] = [];
    const names = await previewNames(rows(3), async (some) => (asked.push(seqs(some)), Object.fromEntries(some.map((r, i) => [Number(r.seq), `SAME${i ? ` (${i + 1})` : ""}.pdf`]))), () => false);
    expect(asked).toEqual(["01,02,03"]);
    expect(names).toEqual({ 1: "SAME.pdf", 2: "SAME (2).pdf", 3: "SAME (3).pdf" });
  });

  it("names the selected rows as their publish would, and the others as if all were published", async () => {
    const list = rows(3).map((r) => ({ ...r, selected: r.seq !== "01" }));
    const asked: string[] = [];
    const names = await previewNames(
      list,
      async (some) => (asked.push(seqs(some)), Object.fromEntries(some.map((r, i) => [Number(r.seq), `SAME${i ? ` (${i + 1})` : ""}.pdf`]))),
      () => false,
    );
    expect(asked.sort()).toEqual(["01,02,03", "02,03"]);
    expect(names).toEqual({ 1: "SAME.pdf", 2: "SAME.pdf", 3: "SAME (2).pdf" });
  });

  it("without names for the published rows there is no preview", async () => {
    const list = rows(2).map((r) => ({ ...r, selected: r.seq === "01" }));
    expect(await previewNames(list, async (some) => (some.length === 1 ? null : { 1: "a", 2: "b" }), () => false)).toBeNull();
  });
});

describe("the rows' preview keys", () => {
  type Change = (r: RecognizedSheet) => RecognizedSheet;
  it.each<[string, Change, boolean]>([
    ["a run's status change", (r) => ({ ...r, status: "printed" }), false],
    ["the name the preview gave", (r) => ({ ...r, name: "A-101.pdf" }), false],
    ["a moved frame", (r) => ({ ...r, maxX: r.maxX + 10 }), true],
    ["a selection", (r) => ({ ...r, selected: true }), true],
    ["another paper", (r) => ({ ...r, paperName: "ISO A3" }), true],
  ])("%s on one row of 500 changes the keys: %s", (_, change, changes) => {
    const keys = new PreviewRowKeys();
    const list = rows(500);
    const before = keys.of(list);
    const after = keys.of(list.map((r, i) => (i === 250 ? change(r) : r)));
    expect(after === before).toBe(!changes);
    expect(after).toHaveLength(500);
    if (changes) expect(after.filter((k, i) => k !== before[i])).toHaveLength(1);
  });
});
