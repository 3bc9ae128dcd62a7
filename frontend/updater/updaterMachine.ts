// The updater window's flow as a state machine: check, download with cancel, confirm,
// install. The hook sends what happened; this decides what the window is in, and refuses
// what the state does not allow (a second check while one runs, a late download reply
// after a cancel), so the hook's guards are the transitions themselves.

export type UpdaterPhase = "idle" | "checking" | "available" | "latest" | "downloading" | "ready" | "installing" | "failed";

export type InstallFailureKind = "fromDmg" | "cadStillRunning" | null;

export type UpdaterFlow =
  | { phase: "idle" }
  | { phase: "checking" }
  | { phase: "latest" }
  | { phase: "available" }
  | { phase: "failed"; error: string }
  | { phase: "downloading"; cancelling: boolean }
  /** Downloaded; the confirmation is open, or an install failed and says why. */
  | { phase: "ready"; confirmOpen: boolean; error: string; errorKind: InstallFailureKind }
  | { phase: "installing" };

export type UpdaterEvent =
  | { type: "checkStarted" }
  | { type: "checkFinished"; hasUpdate: boolean }
  | { type: "checkFailed"; error: string }
  | { type: "downloadStarted" }
  | { type: "downloadFinished" }
  | { type: "downloadFailed"; error: string }
  | { type: "cancelStarted" }
  | { type: "cancelFinished" }
  | { type: "cancelFailed"; error: string }
  | { type: "confirmOpened" }
  | { type: "confirmClosed" }
  | { type: "installStarted" }
  | { type: "installFailed"; error: string; errorKind: InstallFailureKind };

export const initialUpdaterFlow: UpdaterFlow = { phase: "idle" };

const RUNNING: ReadonlySet<UpdaterPhase> = new Set(["checking", "downloading", "installing"]);

/** Work of the window is under way: the buttons that start more work are off. */
export const isUpdaterBusy = (flow: UpdaterFlow) => RUNNING.has(flow.phase);

/** The next flow; an event the flow does not take returns the same object. */
export function updaterTransition(flow: UpdaterFlow, event: UpdaterEvent): UpdaterFlow {
  const busy = isUpdaterBusy(flow);
  const downloading = flow.phase === "downloading" ? flow : null;
  switch (event.type) {
    case "checkStarted":
      return busy ? flow : { phase: "checking" };
    case "checkFinished":
      return flow.phase === "checking" ? { phase: event.hasUpdate ? "available" : "latest" } : flow;
    case "checkFailed":
      return flow.phase === "checking" ? { phase: "failed", error: event.error } : flow;
    case "downloadStarted":
      return busy ? flow : { phase: "downloading", cancelling: false };
    case "downloadFinished":
      return downloading && !downloading.cancelling ? { phase: "ready", confirmOpen: true, error: "", errorKind: null } : flow;
    case "downloadFailed":
      return downloading && !downloading.cancelling ? { phase: "failed", error: event.error } : flow;
    case "cancelStarted":
      return downloading && !downloading.cancelling ? { phase: "downloading", cancelling: true } : flow;
    case "cancelFinished":
      return downloading?.cancelling ? { phase: "available" } : flow;
    case "cancelFailed":
      return downloading?.cancelling ? { phase: "failed", error: event.error } : flow;
    case "confirmOpened":
      return flow.phase === "ready" && !flow.confirmOpen ? { ...flow, confirmOpen: true } : flow;
    case "confirmClosed":
      return flow.phase === "ready" && flow.confirmOpen ? { ...flow, confirmOpen: false } : flow;
    case "installStarted":
      return busy ? flow : { phase: "installing" };
    case "installFailed":
      return flow.phase === "installing" ? { phase: "ready", confirmOpen: false, error: event.error, errorKind: event.errorKind } : flow;
  }
}

/** What the window shows of a flow. */
export function updaterView(flow: UpdaterFlow) {
  return {
    phase: flow.phase,
    busy: isUpdaterBusy(flow),
    cancelling: flow.phase === "downloading" && flow.cancelling,
    confirmOpen: flow.phase === "ready" && flow.confirmOpen,
    error: flow.phase === "failed" || flow.phase === "ready" ? flow.error : "",
    errorKind: flow.phase === "ready" ? flow.errorKind : null,
  };
}
