import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { PublishHistoryRecorder, type PublishHistoryTask } from "../../history/historyRecords";
import type { NamingRule } from "../../preferences/namingRule";
import { usePublishProgressStore } from "../../progress/publishProgressStore";
import { defaultSheetSetPlotPreset } from "../sheetSetPlotSettingsStore";
import type { PublishCard } from "./publishSources";
import type { SheetSetPublishResult } from "./runRules";
import { cancelSheetSetPublish, GROUP_JOIN_WAIT_MS, RESULTS_TOAST_HIDE_MS, runSheetSetPublish, type ActiveSheetSetPublish, type SheetSetRunDeps } from "./runSheetSetPublish";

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

function setup(over: Partial<SheetSetRunDeps> = {}, hub = fakeHub()) {
  let active: ActiveSheetSetPublish | null = null;
  const toasts: [string, string][] = [];
  const writes: { kind: string; body: any }[] = [];
  const writer = {
    createTask: async (task: any) => void writes.push({ kind: "create", body: structuredClone(task) }),
    updateTask: async (task: any) => void writes.push({ kind: "task", body: structuredClone(task) }),
    updateDocument: async (_id: string, doc: any) => void writes.push({ kind: "doc", body: structuredClone(doc) }),
  };
  const deps: SheetSetRunDeps = {
    lang: "en",
    locale: "en-US",
    clientId: "cad-1",
    clientConnected: true,
    layoutsReading: false,
    cards: [dstCard],
    plot: defaultSheetSetPlotPreset(),
    rules: [rule()],
    outputFolder: "/out",
    openRuleEditor: vi.fn(),
    setUserPref: vi.fn(async () => {}),
    publish: vi.fn(async (): Promise<SheetSetPublishResult> => ({ status: "completed", groups: [] })),
    recorder: (task: PublishHistoryTask) => new PublishHistoryRecorder(task, writer as never),
    progress: usePublishProgressStore.getState(),
    hub,
    report: vi.fn(),
    toast: (type, message) => void toasts.push([type, message]),
    closeAdvancedPanel: vi.fn(),
    hideResultsToast: vi.fn(),
    setPrintEntryPhase: vi.fn(),
    setActive: (run) => {
      active = run;
    },
    getActive: () => active,
    cancelFlag: () => false,
    clearCancelling: vi.fn(),
    revealResults: vi.fn(),
    now: () => 1_700_000_000_000,
    localTime: () => "12:00",
    uuid: () => "u1",
    random: Math.random,
    wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    ...over,
  };
  return { deps, toasts, writes, hub, active: () => active };
}

describe("starting a sheet-set run", () => {
  it.each([
    { case: "layouts still being read", over: { layoutsReading: true }, toast: ["info", "DWG layouts are being read. Please wait."] },
    { case: "no connected client", over: { clientConnected: false }, toast: ["warning", "Connect an AutoCAD client before sheet-set preflight."] },
    { case: "nothing selected", over: { cards: [{ ...dstCard, checked: false }] }, toast: ["warning", "Select at least one layout."] },
    { case: "a printer without paper", over: { plot: { ...defaultSheetSetPlotPreset(), printer: "P" } }, toast: ["warning", "Select a paper for the overridden printer and enter a valid scale."] },
    { case: "no rule for a DST", over: { rules: [] }, toast: ["warning", "Complete the selected naming rule for this output mode."] },
  ])("stops with a toast on $case", async ({ over, toast }) => {
    const { deps, toasts } = setup(over as Partial<SheetSetRunDeps>);
    await runSheetSetPublish(deps);
    expect(toasts).toEqual([toast]);
    expect(deps.publish).not.toHaveBeenCalled();
  });

  it.each([
    { case: "a complete rule is not opened", mode: "single", rules: [rule()], opened: false },
    { case: "a merge rule without a page label is opened", mode: "merge", rules: [rule({ mergeLabelFormula: "" })], opened: true },
    { case: "a single rule without a file formula is opened", mode: "single", rules: [rule({ formula: "", mergeFormula: "[x]" })], opened: false },
  ])("the rule editor opens only on a refused rule: $case", async ({ mode, rules, opened }) => {
    const { deps } = setup({ rules, plot: { ...defaultSheetSetPlotPreset(), outputMode: mode as "single" | "merge", activeNamingRuleId: "rule-1" } });
    await runSheetSetPublish(deps);
    expect(vi.mocked(deps.openRuleEditor).mock.calls.length > 0).toBe(opened);
  });

  it("a DWG-only run uses no rule, records 'Publish by layout' and never opens the editor", async () => {
    const { deps, writes } = setup({ cards: [dwgCard], rules: [] });
    await runSheetSetPublish(deps);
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
    const { deps } = setup({}, fakeHub(false));
    const run = runSheetSetPublish(deps);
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
    const { deps, writes, hub, active } = setup({ cards: [dstCard, dwgCard], publish: vi.fn(async () => result) });
    await runSheetSetPublish(deps);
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
    const { deps, writes } = setup({ publish: vi.fn(() => new Promise<SheetSetPublishResult>((r) => (finishRun = r))) }, hub);
    const run = runSheetSetPublish(deps);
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
    const cancelFlag = { on: false };
    const { deps, writes, toasts, active } = setup({ cancelFlag: () => cancelFlag.on }, fakeHub(false));
    const cancel = vi.fn(async () => ({ accepted: true }));
    const run = runSheetSetPublish(deps);
    await vi.advanceTimersByTimeAsync(10);
    await cancelSheetSetPublish({
      locale: "en-US",
      getActive: active,
      setActive: deps.setActive,
      cancelFlag: () => cancelFlag.on,
      setCancelFlag: (on) => (cancelFlag.on = on),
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

  it("a failed cancel request withdraws the cancellation", async () => {
    let active: ActiveSheetSetPublish | null = { clientId: "cad-1", progressToken: "t", started: true, cancelRequested: false };
    let flag = false;
    const logs: string[] = [];
    await cancelSheetSetPublish({
      locale: "en-US",
      getActive: () => active,
      setActive: (run) => (active = run),
      cancelFlag: () => flag,
      setCancelFlag: (on) => (flag = on),
      progress: { setIsPublishCancelling: () => {}, setProgressStatus: () => {}, setProgressLogs: (u) => logs.splice(0, logs.length, ...(typeof u === "function" ? u(logs) : u)) },
      closeAbortConfirmation: () => {},
      cancel: async () => {
        throw new Error("down");
      },
    });
    expect(logs).toEqual(["Cancellation requested. The current layout will finish safely.", "Could not send the cancellation request."]);
    expect(flag).toBe(false);
    expect(active).toMatchObject({ cancelRequested: false });
  });
});
