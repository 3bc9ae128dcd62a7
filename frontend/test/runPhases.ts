// The phases a run goes through under a real run controller, for the run kinds' tables.
import { PublishRunController, type RunControls, type RunEnd, type RunKind } from "../workspace/engine/runController";

/** Drives `steps` as one run of `kind` and gives every phase the controller moved to, in order. */
export async function phasesOf(kind: RunKind, steps: (controls: RunControls, runs: PublishRunController) => Promise<RunEnd>): Promise<string[]> {
  const runs = new PublishRunController();
  const phases: string[] = [];
  runs.subscribe(() => phases.push(runs.getState().phase));
  await runs.execute(kind, (controls) => steps(controls, runs));
  return phases;
}
