// The one publish run of a main window. A run of any kind (the current drawing, a batch of
// drawings, a sheet set) moves through the same phases, and only the moves of the table below
// are allowed; a move the table lacks is refused and leaves the run as it was. The window's
// running mark, the cancel request and the page's "preparing"/"printing" phase are all read
// from this one state, so no flow keeps a copy of them.

export type RunKind = "currentDocument" | "batch" | "sheetSet";

export type RunPhase = "idle" | "checking" | "preparing" | "running" | "cancelling" | "finished" | "failed";

export type RunState =
  | { phase: "idle" }
  | { phase: "checking" | "preparing" | "running" | "cancelling"; kind: RunKind }
  | { phase: "finished"; kind: RunKind; cancelled: boolean }
  | { phase: "failed"; kind: RunKind };

export type RunEvent =
  /** A run of `kind` takes the window's running mark and checks whether it can start. */
  | { type: "start"; kind: RunKind }
  /** The checks passed: the run prepares its names, folders and history record. */
  | { type: "checked" }
  /** The first frame goes to the plot engine. */
  | { type: "printing" }
  /** The user asked the run to stop. */
  | { type: "cancel" }
  /** A stop the plot engine could not take: the run goes on. */
  | { type: "resume" }
  /** The run declined to start (a refusal, told by a toast): nothing was published. */
  | { type: "refuse" }
  | { type: "finish" }
  | { type: "fail" }
  /** A finished or failed run is put away. */
  | { type: "reset" };

export type RunEventType = RunEvent["type"];

/** Where each event leads from each phase; a missing entry is a refused move. */
export const RUN_TRANSITIONS: Readonly<Record<RunPhase, Partial<Record<RunEventType, RunPhase>>>> = {
  idle: { start: "checking" },
  checking: { checked: "preparing", printing: "running", cancel: "cancelling", refuse: "idle", finish: "finished", fail: "failed" },
  preparing: { printing: "running", cancel: "cancelling", refuse: "idle", finish: "finished", fail: "failed" },
  running: { cancel: "cancelling", finish: "finished", fail: "failed" },
  cancelling: { resume: "running", refuse: "idle", finish: "finished", fail: "failed" },
  finished: { start: "checking", reset: "idle" },
  failed: { start: "checking", reset: "idle" },
};

export const idleRun: RunState = { phase: "idle" };

/** The state after `event`, or null when the table has no such move. */
export function nextRunState(state: RunState, event: RunEvent): RunState | null {
  const phase = RUN_TRANSITIONS[state.phase][event.type];
  if (phase === undefined) return null;
  if (phase === "idle") return idleRun;
  const kind = event.type === "start" ? event.kind : (state as { kind: RunKind }).kind;
  if (phase === "finished") return { phase, kind, cancelled: state.phase === "cancelling" };
  return { phase, kind } as RunState;
}

/** A run holds the window's running mark from its start until it finishes, fails or refuses. */
export const isRunActive = (state: RunState): boolean =>
  state.phase === "checking" || state.phase === "preparing" || state.phase === "running" || state.phase === "cancelling";

export type PrintEntryPhase = "idle" | "preparing" | "printing";

/** The phase the publish buttons show: busy checking until the first frame, then printing. */
export function printEntryPhaseOf(state: RunState): PrintEntryPhase {
  if (state.phase === "checking" || state.phase === "preparing") return "preparing";
  if (state.phase === "running" || state.phase === "cancelling") return "printing";
  return "idle";
}

/**
 * What a run's own steps tell the controller and ask of it. The cancel request lives in the
 * controller alone: a run asks here, at each of its own stopping points, whether to stop.
 */
export interface RunControls {
  /** The checks passed: the run prepares what it needs before the first frame goes out. */
  preparing(): void;
  /** The first frame goes to the plot engine. */
  printing(): void;
  /** The user asked this run to stop. */
  cancelRequested(): boolean;
}

/** How a run's steps ended: refused before anything was published, failed, or finished. */
export type RunEnd = "refused" | "failed" | "finished";

/** One kind of run, as the controller drives it: its kind and its own steps. */
export interface RunStrategy {
  readonly kind: RunKind;
  steps(controls: RunControls): Promise<RunEnd>;
}

export class PublishRunController {
  private state: RunState = idleRun;
  private readonly listeners = new Set<() => void>();

  getState = (): RunState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Applies one event; false when the table refuses it. */
  send = (event: RunEvent): boolean => {
    const next = nextRunState(this.state, event);
    if (next === null) return false;
    this.state = next;
    for (const listener of this.listeners) listener();
    return true;
  };

  cancelRequested = (): boolean => this.state.phase === "cancelling";

  /**
   * Runs `steps` as the window's one run of `kind`. While another run holds the mark nothing
   * happens and false is returned. Whatever the steps do, the mark is given back when they end.
   */
  execute = async (kind: RunKind, steps: (controls: RunControls) => Promise<RunEnd>): Promise<boolean> => {
    if (isRunActive(this.state)) return false;
    this.send({ type: "start", kind });
    const controls: RunControls = {
      preparing: () => void this.send({ type: "checked" }),
      printing: () => void this.send({ type: "printing" }),
      cancelRequested: this.cancelRequested,
    };
    let end: RunEnd = "failed";
    try {
      end = await steps(controls);
    } finally {
      this.send({ type: end === "refused" ? "refuse" : end === "finished" ? "finish" : "fail" });
    }
    return true;
  };

  /** Runs one strategy as the window's run; false while another run holds the window. */
  drive = (strategy: RunStrategy): Promise<boolean> => this.execute(strategy.kind, (controls) => strategy.steps(controls));
}
