import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { PublishHistoryRecorder, type PublishHistoryTask } from "../../history/historyRecords";
import type { NamingRule } from "../../preferences/namingRule";
import { usePublishProgressStore } from "../../progress/publishProgressStore";
import { defaultSheetSetPlotPreset } from "../sheetSetPlotSettingsStore";
import type { PublishCard } from "./publishSources";
import type { SheetSetPublishResult } from "./runRules";
import { PublishRunController } from "../../engine/runController";
import { phasesOf } from "../../../test/runPhases";
import { cancelSheetSetPublish } from "./cancelSheetSetPublish";
import { GROUP_JOIN_WAIT_MS, runSheetSetPublish } from "./runSheetSetPublish";
import type { SheetSetRunParts, SheetSetRunSlot, SheetSetService, SheetSetSettings } from "./sheetSetParts";
import { RESULTS_TOAST_HIDE_MS } from "./sheetSetRecord";

const sheet = (id: string, selected = true) => ({ id, name: id, layoutName: `L-${id}`, selected });
const dstCard: PublishCard = { id: "dst", type: "local_dst", name: "Tower.dst", dstPath: "/p/Tower.dst", disciplines: [{ sheets: [sheet("s1"), sheet("s2"), sheet("s3")] }] };
const dwgCard: PublishCard = { id: "dwg", type: "dwg_layouts", name: "Site.dwg", dwgPath: "/p/Site.dwg", disciplines: [{ sheets: [sheet("a")] }] };

const rule = (over: Partial<NamingRule> = {}): NamingRule => ({
  id: "rule-1",
  name: "By subset",
  formula: "[sheet.number]",
  pathFormula: "[sheetset.name]",
  mergeFormula: "[sheetset.name]",
  mergeLabelFormula: "[sheet.title]",
  publishTarget: "sheetset",
  isDefault: true,
  ...over,
});

function fakeHub(answerJoin = true) {
  const handlers = new Map<string, Set<(a: unknown) => void>>();
  const invoked: unknown[][] = [];
  return {
    invoked,
    isConnected: true,
    connect: vi.fn(async () => {}),
    on(target: string, handler: (a: unknown) => void) {
      const set = handlers.get(target) ?? new Set();
      set.add(handler);
      handlers.set(target, set);
      return () => void set.delete(handler);
    },
    invoke(target: string, ...args: unknown[]) {
      invoked.push([target, ...args]);
      if (target === "JoinTicketGroup" && answerJoin) queueMicrotask(() => this.emit("GroupJoined", args[0]));
    },
    emit(target: string, argument: unknown) {
      for (const h of handlers.get(target) ?? []) h(argument);
    },
    count: (target: string) => handlers.get(target)?.size ?? 0,
  };
}

/** The run's settings and its Plot service call, in one record for the cases below. */
type Over = Partial<SheetSetSettings> & { publish?: SheetSetService["publish"] };

function setup(over: Over = {}, hub = fakeHub()) {
  const toasts: [string, string][] = [];
  const writes: { kind: string; body: any }[] = [];
  const writer = {
    createTask: async (task: any) => void writes.push({ kind: "create", body: structuredClone(task) }),
    updateTask: async (task: any) => void writes.push({ kind: "task", body: structuredClone(task) }),
    updateDocument: async (_id: string, doc: any) => void writes.push({ kind: "doc", body: structuredClone(doc) }),
  };
  const { publish, ...settings } = over;
  const service = {
    publish: publish ?? vi.fn(async (): Promise<SheetSetPublishResult> => ({ status: "completed", groups: [] })),
    setUserPref: vi.fn(async () => {}),
    hub,
    report: vi.fn(),
  };
  const screen = {
    progress: usePublishProgressStore.getState(),
    openRuleEditor: vi.fn(),
    toast: (type: string, message: string) => void toasts.push([type, message]),
    closeAdvancedPanel: vi.fn(),
    hideResultsToast: vi.fn(),
    revealResults: vi.fn(),
  };
  const parts: SheetSetRunParts = {
    settings: {
      lang: "en",
      locale: "en-US",
      clientId: "cad-1",
      clientConnected: true,
      layoutsReading: false,
      cards: [dstCard],
      plot: defaultSheetSetPlotPreset(),
      rules: [rule()],
      outputFolder: "/out",
      ...settings,
    },
    service,
    history: { recorder: (task: PublishHistoryTask) => new PublishHistoryRecorder(task, writer as never), taskId: () => "sheetset-u1" },
    screen,
    clock: { now: () => new Date(1_700_000_000_000), localTime: () => "12:00", wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)) },
    slot: { current: null },
    run: { preparing: () => {}, printing: () => {}, cancelRequested: () => false },
  };
  return { parts, deps: { ...service, ...screen }, toasts, writes, hub, active: () => parts.slot.current };
}

describe("starting a sheet-set run", () => {
  it.each([
    { case: "layouts still being read", over: { layoutsReading: true }, toast: ["info", "DWG layouts are being read. Please wait."] },
    { case: "no connected client", over: { clientConnected: false }, toast: ["warning", "Connect an AutoCAD client before sheet-set preflight."] },
    { case: "nothing selected", over: { cards: [{ ...dstCard, checked: false }] }, toast: ["warning", "Select at least one layout."] },
    { case: "a printer without paper", over: { plot: { ...defaultSheetSetPlotPreset(), printer: "P" } }, toast: ["warning", "Select a paper for the overridden printer and enter a valid scale."] },
    { case: "no rule for a DST", over: { rules: [] }, toast: ["warning", "Complete the selected naming rule for this output mode."] },
    { case: "no output folder", over: { outputFolder: " " }, toast: ["warning", "Choose an output folder in Settings › Basic Print Settings before publishing."] },
  ])("stops with a toast on $case", async ({ over, toast }) => {
    const { parts, deps, toasts } = setup(over as Over);
    await runSheetSetPublish(parts);
    expect(toasts).toEqual([toast]);
    expect(deps.publish).not.toHaveBeenCalled();
  });

  it.each([
    { case: "a complete rule is not opened", mode: "single", rules: [rule()], opened: false },
    { case: "a merge rule without a page label is opened", mode: "merge", rules: [rule({ mergeLabelFormula: "" })], opened: true },
    { case: "a single rule without a file formula is opened", mode: "single", rules: [rule({ formula: "", mergeFormula: "[x]" })], opened: false },
  ])("the rule editor opens only on a refused rule: $case", async ({ mode, rules, opened }) => {
    const { parts, deps } = setup({ rules, plot: { ...defaultSheetSetPlotPreset(), outputMode: mode as "single" | "merge", activeNamingRuleId: "rule-1" } });
    await runSheetSetPublish(parts);
    expect(vi.mocked(deps.openRuleEditor).mock.calls.length > 0).toBe(opened);
  });

  it("a DWG-only run uses no rule, records 'Publish by layout' and never opens the editor", async () => {
    const { parts, deps, writes } = setup({ cards: [dwgCard], rules: [] });
    await runSheetSetPublish(parts);
    const request = vi.mocked(deps.publish).mock.calls[0]![1] as any;
    expect(request.output).toMatchObject({ namingTemplateId: "", pathExpression: "", fileExpression: "", pageExpression: "" });
    expect(writes[0]!.body).toMatchObject({ namingTemplateName: "Publish by layout", printer: "follow_layout", paperStrategy: "follow_match" });
    expect(deps.openRuleEditor).not.toHaveBeenCalled();
  });
});

describe("a sheet-set run", () => {
  beforeEach(() => {
    usePublishProgressStore.getState().resetProgress();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("a hub that never answers delays the start by 1500 ms and no more", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date", "requestAnimationFrame"] });
    const { parts, deps } = setup({}, fakeHub(false));
    const run = runSheetSetPublish(parts);
    await vi.advanceTimersByTimeAsync(GROUP_JOIN_WAIT_MS - 1);
    expect(deps.publish).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(deps.publish).toHaveBeenCalledTimes(1);
    await run;
  });

  it("writes one document per source, counts missing items as failures and hides the toast after 10 s", async () => {
    const result: SheetSetPublishResult = {
      status: "partial",
      groups: [
        { sourceIndex: 1, sourceName: "Tower", status: "completed", finalOutputPath: "/out/Tower/A.pdf", outputDirectory: "/out/Tower", items: [{ status: "completed", layoutName: "L-s1", outputPath: "/out/Tower/A.pdf" }] },
        { sourceIndex: 2, sourceName: "Site", status: "completed", finalOutputPath: "/out/Site/a.pdf", outputDirectory: "/out/Site", items: [{ status: "completed", layoutName: "L-a", outputPath: "/out/Site/a.pdf" }] },
      ],
    };
    const { parts, deps, writes, hub, active } = setup({ cards: [dstCard, dwgCard], publish: vi.fn(async () => result) });
    await runSheetSetPublish(parts);
    const created = writes.find((w) => w.kind === "create")!.body;
    expect(created.documents.map((d: any) => [d.id, d.dwgName, d.dwgPath, d.frameTotal])).toEqual([
      ["sheetset-u1-source-1", "Tower.dst", "/p/Tower.dst", 3],
      ["sheetset-u1-source-2", "Site.dwg", "/p/Site.dwg", 1],
    ]);
    const final = writes.filter((w) => w.kind === "task").pop()!.body;
    expect(final).toMatchObject({ status: "partial", successCount: 2, failureCount: 2, cancelledCount: 0 });
    expect(final.documents[0]).toMatchObject({ status: "partial", failureCount: 2, artifacts: [{ fullPath: "/out/Tower/A.pdf" }] });
    expect(vi.mocked(deps.revealResults).mock.calls[0]).toEqual([
      expect.objectContaining({ totalCount: 4, successCount: 2, outputPath: "/out/Tower/A.pdf", device: "Follow layout", status: "warning" }),
      RESULTS_TOAST_HIDE_MS,
    ]);
    expect(hub.invoked).toContainEqual(["LeaveTicketGroup", "sheetset-u1"]);
    expect(hub.count("SheetSetPublishProgress")).toBe(0);
    expect(active()).toBeNull();
    expect(deps.setUserPref).toHaveBeenCalledWith("sheetset_last_custom_publish", expect.stringContaining('"printer":"inheritLayout"'));
  });

  it("applies live progress only of its own token and while it runs; percents never go back", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date", "requestAnimationFrame"] });
    let finishRun: (r: SheetSetPublishResult) => void = () => {};
    const hub = fakeHub();
    const { parts, writes } = setup({ publish: vi.fn(() => new Promise<SheetSetPublishResult>((r) => (finishRun = r))) }, hub);
    const run = runSheetSetPublish(parts);
    await vi.advanceTimersByTimeAsync(0);
    const base = { progressToken: "sheetset-u1", sourceIndex: 1, itemStatus: "", dwgPath: "/p/Tower.dwg", sourceName: "Tower", pageName: "", layoutName: "A-101" };
    hub.emit("SheetSetPublishProgress", { ...base, phase: "printing_layout", totalLayouts: 3, completedLayouts: 1, percent: 60 });
    hub.emit("SheetSetPublishProgress", { ...base, progressToken: "other", phase: "printing_layout", totalLayouts: 3, completedLayouts: 2, percent: 90 });
    hub.emit("SheetSetPublishProgress", { ...base, phase: "layout_completed", itemStatus: "completed", totalLayouts: 3, completedLayouts: 1, percent: 40 });
    await vi.advanceTimersByTimeAsync(20);
    const state = usePublishProgressStore.getState();
    expect(state.progressPercent).toBe(60);
    expect(state.activeItem).toMatchObject({ documentName: "Tower.dwg", outputName: "A-101" });
    expect(state.publishBatchTotal).toBe(3);
    expect(writes.filter((w) => w.kind === "doc").map((w) => w.body.status)).toEqual(["running"]);
    finishRun({ status: "completed", groups: [] });
    await run;
    hub.emit("SheetSetPublishProgress", { ...base, phase: "cleanup", totalLayouts: 3, completedLayouts: 3, percent: 99 });
    await vi.advanceTimersByTimeAsync(20);
    expect(usePublishProgressStore.getState().progressStatus).toBe("Publishing complete");
  });

  it("cancelling before the start POST sends no cancel and records every item cancelled", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date", "requestAnimationFrame"] });
    const runs = new PublishRunController();
    const { parts, deps, writes, toasts } = setup({}, fakeHub(false));
    const cancel = vi.fn(async () => ({ accepted: true }));
    const run = runs.execute("sheetSet", (controls) => runSheetSetPublish({ ...parts, run: controls }));
    await vi.advanceTimersByTimeAsync(10);
    await cancelSheetSetPublish({
      locale: "en-US",
      slot: parts.slot,
      runs,
      progress: usePublishProgressStore.getState(),
      closeAbortConfirmation: () => {},
      cancel,
    });
    await vi.advanceTimersByTimeAsync(GROUP_JOIN_WAIT_MS);
    await run;
    expect(cancel).not.toHaveBeenCalled();
    expect(deps.publish).not.toHaveBeenCalled();
    const final = writes.filter((w) => w.kind === "task").pop()!.body;
    expect(final).toMatchObject({ status: "cancelled", cancelledCount: 3 });
    expect(final.documents[0]).toMatchObject({ status: "cancelled", cancelledCount: 3, errorMessage: "Sheet-set publishing was cancelled before it started." });
    expect(toasts).toEqual([["info", "Sheet-set publishing was cancelled."]]);
  });

  it.each([
    { case: "a refused request", publish: async () => Promise.reject(new Error("HTTP 400: rootPath is required")), outcome: "failed", status: "Publishing failed" },
    { case: "a run the service reports failed", publish: async () => ({ status: "failed", groups: [] }), outcome: "failed", status: "Publishing failed" },
    { case: "a run the service reports cancelled", publish: async () => ({ status: "cancelled", groups: [] }), outcome: "cancelled", status: "Publishing cancelled" },
  ])("ends the shown progress on $case, so that the dialog offers Close", async ({ publish, outcome, status }) => {
    const { parts } = setup({ publish: vi.fn(publish) as SheetSetService["publish"] });
    await runSheetSetPublish(parts);
    await new Promise((r) => setTimeout(r, 30));
    const store = usePublishProgressStore.getState();
    expect(store).toMatchObject({ showPublishProgress: true, progressOutcome: outcome, progressStatus: status, isPublishCancelling: false });
  });

  it("a completed run leaves no end of its own: the dialog completes at 100", async () => {
    const { parts } = setup();
    await runSheetSetPublish(parts);
    expect(usePublishProgressStore.getState().progressOutcome).toBeNull();
  });

  it("a failed cancel request withdraws the cancellation", async () => {
    const runs = new PublishRunController();
    let release!: () => void;
    const running = runs.execute("sheetSet", async (controls) => {
      controls.printing();
      await new Promise<void>((resolve) => (release = resolve));
      return "finished";
    });
    const slot: SheetSetRunSlot = { current: { clientId: "cad-1", progressToken: "t", started: true } };
    const logs: string[] = [];
    await cancelSheetSetPublish({
      locale: "en-US",
      slot,
      runs,
      progress: { setIsPublishCancelling: () => {}, setProgressStatus: () => {}, setProgressLogs: (u) => logs.splice(0, logs.length, ...(typeof u === "function" ? u(logs) : u)) },
      closeAbortConfirmation: () => {},
      cancel: async () => {
        throw new Error("down");
      },
    });
    expect(logs).toEqual(["Cancellation requested. The current layout will finish safely.", "Could not send the cancellation request."]);
    expect(runs.cancelRequested()).toBe(false);
    expect(runs.getState()).toEqual({ phase: "running", kind: "sheetSet" });
    release();
    await running;
  });
});

describe("the phases of a sheet-set run under the run controller", () => {
  beforeEach(() => {
    usePublishProgressStore.getState().resetProgress();
  });

  it.each([
    { case: "a run the service completes", over: {}, cancel: false, phases: ["checking", "preparing", "running", "finished"] },
    { case: "a run refused for want of a client", over: { clientConnected: false }, cancel: false, phases: ["checking", "idle"] },
    { case: "a run the service reports failed", over: { publish: async () => ({ status: "failed", groups: [] }) }, cancel: false, phases: ["checking", "preparing", "running", "failed"] },
    { case: "a run cancelled before its start POST", over: {}, cancel: true, phases: ["checking", "preparing", "running", "cancelling", "finished"] },
  ] as Array<{ case: string; over: Over; cancel: boolean; phases: string[] }>)("$case", async ({ over, cancel, phases }) => {
    const { parts } = setup(over);
    const seen = await phasesOf("sheetSet", (controls, runs) => {
      // The hub joins the group on the next microtask; the cancel comes before the POST.
      if (cancel) parts.service.hub.on("GroupJoined", () => void runs.send({ type: "cancel" }));
      return runSheetSetPublish({ ...parts, run: controls });
    });
    expect(seen).toEqual(phases);
    if (cancel) expect(parts.service.publish).not.toHaveBeenCalled();
  });
});
