// The print engine of the main window, shared by the current-document page and the
// multi-drawing batch: one run at a time across the window.
import { PublishRun } from "./publishRun";
import { displayDrawingName } from "./paths";
import { idleWorkflowProgress, ProgressRecord } from "./progressRecord";
import { framePaper } from "./papers";
import { plannedNames, runModeOf, type PlannedNamesInput } from "./runNaming";
import {
  PUBLISH_BUSY_MESSAGE,
  UnmatchedPaperError,
  type PublishEngineParams,
  type PublishRunReport,
  type PublishRunResult,
  type PublishStart,
  type WorkflowProgress,
} from "./types";

export interface PublishEngineHooks {
  /** Every change of the progress record, handed whole. */
  onProgress?: (progress: WorkflowProgress) => void;
  /** The finished run, for the print-job report. */
  onRunFinished?: (report: PublishRunReport) => void;
}

export class PublishEngine {
  private busy = false;
  private progress: WorkflowProgress = idleWorkflowProgress;

  constructor(
    private readonly params: () => PublishEngineParams,
    private readonly hooks: () => PublishEngineHooks = () => ({}),
  ) {}

  get isBusy(): boolean {
    return this.busy;
  }

  get lastProgress(): WorkflowProgress {
    return this.progress;
  }

  private emit = (progress: WorkflowProgress): void => {
    this.progress = progress;
    this.hooks().onProgress?.(progress);
  };

  startPublish = async (start: PublishStart): Promise<PublishRunResult> => {
    const params = this.params();
    const overrides = start.overrides;
    if (!params.clientId) {
      const outputRoot = overrides?.outputDirectory || params.saveDir;
      return {
        successCount: 0,
        failCount: start.rows.length,
        totalCount: start.rows.length,
        sheetNames: [],
        cancelled: false,
        artifacts: [],
        outputRoot,
        openTarget: outputRoot,
      };
    }
    if (this.busy) throw new Error(PUBLISH_BUSY_MESSAGE);
    this.busy = true;
    const startedAt = Date.now();
    try {
      const batchRun = start.batchRun === true;
      if (!batchRun) {
        const unmatched = start.rows.filter((row) => !framePaper(row, start.paperList, overrides?.effectivePaper, overrides?.fallbackPaper)).length;
        if (unmatched > 0) throw new UnmatchedPaperError(unmatched);
      }
      const progress = new ProgressRecord(params.locale, this.emit);
      progress.set({
        show: true,
        percent: 0,
        dwgPercent: 0,
        status: "Printing",
        logs: [],
        currentFileName: displayDrawingName(start.sourceDwgPath, overrides?.documentBaseName || params.baseDwgName),
        currentOutputName: "",
        isBatch: batchRun,
        frameIndex: 0,
        frameTotal: start.rows.length,
        activeItem: null,
      });
      // The cancel request is the run controller's; the engine only reads it.
      const run = new PublishRun(params, start, start.cancelRequested ?? (() => false), progress);
      // A merge rule without a merged-file formula publishes single pages.
      const mode = runModeOf(params, overrides);
      const result = mode.kind === "merge" ? await run.runMerge(mode.template) : await run.runSingle(mode.template);
      this.hooks().onRunFinished?.({ result, overrides, batchRun, startedAt });
      return result;
    } finally {
      this.busy = false;
    }
  };

  /** The names a run of these rows would write now, by frame index; nothing is plotted. */
  planNames = (input: Omit<PlannedNamesInput, "params">): Promise<Record<number, string> | null> => {
    const params = this.params();
    return params.clientId ? plannedNames({ ...input, params }) : Promise.resolve(null);
  };

  /** Forgets the engine's own progress record; the progress store is left alone. */
  reset = (): void => {
    this.progress = idleWorkflowProgress;
  };
}
