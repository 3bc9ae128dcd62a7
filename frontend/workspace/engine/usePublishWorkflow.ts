// The print engine of the main window as a hook: one engine for the window's life,
// reading the latest publish defaults at each run.
import { useCallback, useMemo, useRef } from "react";

import type { PaperRecord } from "../../plot/types";
import { PublishEngine, type PublishEngineHooks } from "./publishEngine";
import { idleWorkflowProgress } from "./progressRecord";
import type {
  PublishEngineParams,
  PublishOverrides,
  PublishRow,
  PublishRunResult,
  SheetStatusCallback,
  WorkflowProgress,
} from "./types";

export interface PublishWorkflow {
  startPublish(
    rows: readonly PublishRow[],
    paperList: readonly PaperRecord[],
    sourceDwgPath: string,
    overrides?: PublishOverrides,
    onSheetStatus?: SheetStatusCallback,
    batchRun?: boolean,
  ): Promise<PublishRunResult>;
  abortPublish(): void;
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
  const startPublish = useCallback<PublishWorkflow["startPublish"]>(
    (rows, paperList, sourceDwgPath, overrides, onSheetStatus, batchRun) =>
      engine.startPublish({ rows, paperList, sourceDwgPath, overrides, onSheetStatus, batchRun }),
    [engine],
  );
  const reset = useCallback(() => {
    engine.reset();
    progress.current = idleWorkflowProgress;
  }, [engine]);
  return useMemo(
    () => ({
      startPublish,
      abortPublish: engine.abortPublish,
      reset,
      get progress() {
        return progress.current;
      },
    }),
    [startPublish, engine, reset],
  );
}
