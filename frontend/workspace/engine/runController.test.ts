import { describe, expect, it } from "vitest";

import {
  PublishRunController,
  isRunActive,
  nextRunState,
  printEntryPhaseOf,
  type RunEvent,
  type RunPhase,
  type RunState,
} from "./runController";

const at = (phase: RunPhase): RunState =>
  phase === "idle" ? { phase } : phase === "finished" ? { phase, kind: "batch", cancelled: false } : ({ phase, kind: "batch" } as RunState);

const everyEvent: RunEvent[] = [
  { type: "start", kind: "sheetSet" },
  { type: "checked" },
  { type: "printing" },
  { type: "cancel" },
  { type: "resume" },
  { type: "refuse" },
  { type: "finish" },
  { type: "fail" },
  { type: "reset" },
];

// Every phase against every event: the allowed moves and where they lead; "-" is refused.
const table: Record<RunPhase, Record<RunEvent["type"], RunPhase | "-">> = {
  idle: { start: "checking", checked: "-", printing: "-", cancel: "-", resume: "-", refuse: "-", finish: "-", fail: "-", reset: "-" },
  checking: { start: "-", checked: "preparing", printing: "running", cancel: "cancelling", resume: "-", refuse: "idle", finish: "finished", fail: "failed", reset: "-" },
  preparing: { start: "-", checked: "-", printing: "running", cancel: "cancelling", resume: "-", refuse: "idle", finish: "finished", fail: "failed", reset: "-" },
  running: { start: "-", checked: "-", printing: "-", cancel: "cancelling", resume: "-", refuse: "-", finish: "finished", fail: "failed", reset: "-" },
  cancelling: { start: "-", checked: "-", printing: "-", cancel: "-", resume: "running", refuse: "idle", finish: "finished", fail: "failed", reset: "-" },
  finished: { start: "checking", checked: "-", printing: "-", cancel: "-", resume: "-", refuse: "-", finish: "-", fail: "-", reset: "idle" },
  failed: { start: "checking", checked: "-", printing: "-", cancel: "-", resume: "-", refuse: "-", finish: "-", fail: "-", reset: "idle" },
};

const cases = Object.entries(table).flatMap(([from, row]) =>
  everyEvent.map((event) => ({ case: `${from} + ${event.type}`, from: from as RunPhase, event, expected: row[event.type] })),
);

describe("the publish run's transitions", () => {
  it.each(cases)("$case → $expected", ({ from, event, expected }) => {
    const next = nextRunState(at(from), event);
    expect(next?.phase ?? "-").toBe(expected);
  });

  it.each([
    { case: "a new run takes the started kind", from: at("finished"), event: { type: "start", kind: "sheetSet" } as RunEvent, expected: { phase: "checking", kind: "sheetSet" } },
    { case: "a run keeps its kind", from: at("preparing"), event: { type: "printing" } as RunEvent, expected: { phase: "running", kind: "batch" } },
    { case: "a run stopped by the user finishes cancelled", from: at("cancelling"), event: { type: "finish" } as RunEvent, expected: { phase: "finished", kind: "batch", cancelled: true } },
    { case: "a run that ran out finishes not cancelled", from: at("running"), event: { type: "finish" } as RunEvent, expected: { phase: "finished", kind: "batch", cancelled: false } },
  ])("$case", ({ from, event, expected }) => {
    expect(nextRunState(from, event)).toEqual(expected);
  });

  it.each([
    { phase: "idle", active: false, entry: "idle" },
    { phase: "checking", active: true, entry: "preparing" },
    { phase: "preparing", active: true, entry: "preparing" },
    { phase: "running", active: true, entry: "printing" },
    { phase: "cancelling", active: true, entry: "printing" },
    { phase: "finished", active: false, entry: "idle" },
    { phase: "failed", active: false, entry: "idle" },
  ] as const)("$phase: running mark $active, buttons $entry", ({ phase, active, entry }) => {
    expect(isRunActive(at(phase))).toBe(active);
    expect(printEntryPhaseOf(at(phase))).toBe(entry);
  });
});

describe("the run controller", () => {
  it("lets one run at a time through and gives the mark back however the steps end", async () => {
    const runs = new PublishRunController();
    let release!: () => void;
    const first = runs.execute("currentDocument", async (c) => {
      c.preparing();
      c.printing();
      await new Promise<void>((resolve) => (release = resolve));
      return "finished";
    });
    expect(runs.getState()).toEqual({ phase: "running", kind: "currentDocument" });
    let secondRan = false;
    expect(await runs.execute("batch", async () => ((secondRan = true), "finished"))).toBe(false);
    expect(secondRan).toBe(false);
    release();
    expect(await first).toBe(true);
    expect(runs.getState()).toEqual({ phase: "finished", kind: "currentDocument", cancelled: false });

    await expect(runs.execute("batch", async () => Promise.reject(new Error("boom")))).rejects.toThrow("boom");
    expect(runs.getState()).toEqual({ phase: "failed", kind: "batch" });
    await runs.execute("sheetSet", async () => "refused");
    expect(runs.getState()).toEqual({ phase: "idle" });
  });

  it("tells the steps of a cancel and tells listeners of each move", async () => {
    const runs = new PublishRunController();
    const seen: string[] = [];
    runs.subscribe(() => seen.push(runs.getState().phase));
    await runs.execute("sheetSet", async (c) => {
      c.printing();
      expect(c.cancelRequested()).toBe(false);
      runs.send({ type: "cancel" });
      expect(c.cancelRequested()).toBe(true);
      c.printing();
      return "finished";
    });
    expect(seen).toEqual(["checking", "running", "cancelling", "finished"]);
  });

  it("moves to the phase a run's steps name for the publish buttons", async () => {
    const runs = new PublishRunController();
    const phases: string[] = [];
    await runs.execute("batch", async (c) => {
      c.preparing();
      phases.push(printEntryPhaseOf(runs.getState()), runs.getState().phase);
      c.printing();
      phases.push(printEntryPhaseOf(runs.getState()), runs.getState().phase);
      return "finished";
    });
    expect(phases).toEqual(["preparing", "preparing", "printing", "running"]);
  });
});
