import { useState, useSyncExternalStore } from "react";

import { PublishRunController, type RunState } from "../engine/runController";

export interface PublishRun {
  runs: PublishRunController;
  run: RunState;
}

/** The main view's one run controller and its current state. */
export function usePublishRun(): PublishRun {
  const [runs] = useState(() => new PublishRunController());
  const run = useSyncExternalStore(runs.subscribe, runs.getState);
  return { runs, run };
}
