// The print engine of the main window, shared by the current-document page and the
// multi-drawing batch: one run at a time across the window.
import { PublishRun, displayDrawingName } from "./publishRun";
import { idleWorkflowProgress, ProgressRecord } from "./progressRecord";
import { framePaper } from "./papers";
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
  private token: AbortController | null = null;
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
    const token = new AbortController();
    this.token = token;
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
      const run = new PublishRun(params, start, token.signal, progress);
      const useMerge = overrides?.singleTemplate
        ? false
        : overrides?.mergeTemplate
          ? true
          : !!params.mergeTemplate?.mergeFileFormula;
      // A merge rule without a merged-file formula publishes single pages.
      const result = (useMerge ? await run.runMerge() : null) ?? (await run.runSingle());
      this.hooks().onRunFinished?.({ result, overrides, batchRun, startedAt });
      return result;
    } finally {
      this.busy = false;
      if (this.token === token) this.token = null;
    }
  };

  abortPublish = (): void => {
    this.token?.abort();
  };

  /** Forgets the engine's own progress record; the progress store is left alone. */
  reset = (): void => {
    this.progress = idleWorkflowProgress;
  };
}
