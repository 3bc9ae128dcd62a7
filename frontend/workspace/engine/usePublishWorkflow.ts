// The print engine of the main window as a hook: one engine for the window's life,
// reading the latest publish defaults at each run.
import { useCallback, useMemo, useRef } from "react";

import { PublishEngine, type PublishEngineHooks } from "./publishEngine";
import type { PlannedNamesInput } from "./runNaming";
import { idleWorkflowProgress } from "./progressRecord";
import type { PublishEngineParams, PublishRunResult, PublishStart, WorkflowProgress } from "./types";

export interface PublishWorkflow {
  startPublish(start: PublishStart): Promise<PublishRunResult>;
  /** The names a run of these rows would write now, through the same naming requests as the run. */
  planNames(input: Omit<PlannedNamesInput, "params">): Promise<Record<number, string> | null>;
  reset(): void;
  progress: WorkflowProgress;
}

export function usePublishWorkflow(params: PublishEngineParams, hooks: PublishEngineHooks = {}): PublishWorkflow {
  const latest = useRef({ params, hooks });
  latest.current = { params, hooks };
  // The record changes many times per frame; it is kept out of React state so that a log
  // line re-renders no page (the progress store drives the dialog).
  const progress = useRef<WorkflowProgress>(idleWorkflowProgress);
  const engine = useMemo(
    () =>
      new PublishEngine(
        () => latest.current.params,
        () => ({
          onRunFinished: latest.current.hooks.onRunFinished,
          onProgress: (next) => {
            progress.current = next;
            latest.current.hooks.onProgress?.(next);
          },
        }),
      ),
    [],
  );
  const reset = useCallback(() => {
    engine.reset();
    progress.current = idleWorkflowProgress;
  }, [engine]);
  return useMemo(
    () => ({
      startPublish: engine.startPublish,
      planNames: engine.planNames,
      reset,
      get progress() {
        return progress.current;
      },
    }),
    [engine, reset],
  );
}
