// What the plug-in's and the Plot service's answers to a plot say about the run's drawing.
import { PlotHttpError } from "../../plot/http";

/**
 * The plug-in's answers that the run's drawing is gone: it refuses a plot whose drawing is no
 * longer the active one, and the Plot service answers 409 while no drawing is ready at all.
 */
export function drawingWentAway(reply: string | null, error?: unknown): boolean {
  if (reply !== null) return /^Error:\s*CAD_DOCUMENT_CHANGED\b/.test(reply);
  return error instanceof PlotHttpError && error.status === 409 && error.body.startsWith("CAD_DOCUMENT_NOT_READY");
}
