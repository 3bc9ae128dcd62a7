// Taking the shell's launch intents and main-window closes. The bootstrap starts this before
// the first render, so the current intent is known when the page first draws and the window
// can be presented from the first commit, with no round trip after it.
import { invoke, subscribeEvent } from "./bridge/bridge";
import type { ShellLaunchIntent } from "./bridge/commands";

export interface LaunchIntakeHandlers {
  intent(intent: ShellLaunchIntent): void;
  closed(): void;
}

type Arrival = { kind: "intent"; intent: ShellLaunchIntent } | { kind: "closed" };

export interface LaunchIntake {
  /** The shell's current intent once both subscriptions are in place; null when the intake stopped. */
  readonly current: Promise<ShellLaunchIntent | null>;
  /**
   * Hands everything taken so far, in arrival order, and then each new arrival to `handlers`.
   * The returned function detaches them; what arrives meanwhile waits for the next attach.
   */
  attach(handlers: LaunchIntakeHandlers): () => void;
  /** Removes both subscriptions; nothing is taken afterwards. */
  dispose(): void;
}

/**
 * Subscribes to "shell-launch-intent" and "main-window-closed", then asks for the current
 * intent. The three calls go out back to back: the layer handles one window's calls in the
 * order they were sent, so both subscriptions are in place before the shell answers, and no
 * intent published in between is lost. A failed subscription stops the intake there, as if
 * the later calls had never been made.
 */
export function startLaunchIntake(): LaunchIntake {
  let handlers: LaunchIntakeHandlers | null = null;
  let stopped = false;
  let waiting: Arrival[] = [];
  const arrive = (a: Arrival) => {
    if (stopped) return;
    if (!handlers) {
      waiting.push(a);
    } else if (a.kind === "intent") {
      handlers.intent(a.intent);
    } else {
      handlers.closed();
    }
  };

  const intents = subscribeEvent("shell-launch-intent", (intent) => arrive({ kind: "intent", intent }));
  const closes = subscribeEvent("main-window-closed", () => arrive({ kind: "closed" }));
  const asked = invoke("get_launch_intent");
  asked.catch(() => {});

  const dispose = () => {
    stopped = true;
    waiting = [];
    intents.dispose();
    closes.dispose();
  };

  const current = (async () => {
    try {
      await intents.ready;
    } catch {
      closes.dispose();
      return null;
    }
    try {
      await closes.ready;
      const intent = await asked;
      if (stopped) return null;
      arrive({ kind: "intent", intent });
      return intent;
    } catch {
      // The intake stops here; intents of the subscription already in place still arrive.
      return null;
    }
  })();

  return {
    current,
    attach(next) {
      handlers = next;
      const taken = waiting;
      waiting = [];
      for (const a of taken) arrive(a);
      return () => {
        if (handlers === next) handlers = null;
      };
    },
    dispose,
  };
}
