// The progress of the running publish, which drives the progress dialog. Kept apart from
// the main-window record so that a log line re-renders no page. Most changes are merged
// into one write per animation frame, and the overall percent never goes back within a
// run: only beginProgress and resetProgress can lower it.
import { create } from "zustand";

import { nextFrame } from "../../frame/lib/frames";
import type { WorkflowProgress } from "../engine/types";

export interface PublishActiveItem {
  index: number;
  total: number;
  completed: number;
  documentName: string;
  outputName: string;
  logLine: string;
  percent: number;
}

export interface PublishProgressFields {
  showPublishProgress: boolean;
  /** Overall percent, 0 to 100; never goes back within a run. */
  progressPercent: number;
  progressStatus: string;
  /** The last 200 log lines. */
  progressLogs: string[];
  currentPublishFileName: string;
  currentPublishOutputName: string;
  isPublishBatch: boolean;
  publishBatchIndex: number;
  publishBatchTotal: number;
  publishFrameIndex: number;
  publishFrameTotal: number;
  currentDwgPercent: number;
  isPublishCancelling: boolean;
  activeItem: PublishActiveItem | null;
  /** How a run that did not complete ended; null while it runs and after it completed. */
  progressOutcome: PublishOutcome | null;
}

export type PublishOutcome = "failed" | "cancelled";

type Update<T> = T | ((current: T) => T);

export interface ActiveItemInput {
  index: number;
  total: number;
  percent?: number;
  completed?: number;
  documentName?: string;
  outputName: string;
  logLine?: string;
}

export interface PublishProgressActions {
  beginProgress(fields?: Partial<PublishProgressFields>): void;
  resetProgress(fields?: Partial<PublishProgressFields>): void;
  setShowPublishProgress(value: Update<boolean>): void;
  setIsPublishCancelling(value: Update<boolean>): void;
  /** Ends the shown run in failure or cancellation: the dialog then offers only Close. */
  endProgress(outcome: PublishOutcome): void;
  setProgressPercent(value: Update<number>): void;
  setProgressStatus(value: Update<string>): void;
  setProgressLogs(value: Update<string[]>): void;
  setCurrentPublishFileName(value: Update<string>): void;
  setCurrentPublishOutputName(value: Update<string>): void;
  setIsPublishBatch(value: Update<boolean>): void;
  setPublishBatchIndex(value: Update<number>): void;
  setPublishBatchTotal(value: Update<number>): void;
  setPublishFrameIndex(value: Update<number>): void;
  setPublishFrameTotal(value: Update<number>): void;
  setCurrentDwgPercent(value: Update<number>): void;
  setActivePublishItem(item: ActiveItemInput): void;
  clearActivePublishItem(): void;
  applyWorkflowProgress(progress: Partial<WorkflowProgress>, batch?: { batchIndex?: number; batchTotal?: number }): void;
}

export type PublishProgressState = PublishProgressFields & PublishProgressActions;

export const PROGRESS_LOG_LIMIT = 200;

export const initialPublishProgress: PublishProgressFields = {
  showPublishProgress: false,
  progressPercent: 0,
  progressStatus: "",
  progressLogs: [],
  currentPublishFileName: "",
  currentPublishOutputName: "",
  isPublishBatch: false,
  publishBatchIndex: 0,
  publishBatchTotal: 0,
  publishFrameIndex: 0,
  publishFrameTotal: 0,
  currentDwgPercent: 0,
  isPublishCancelling: false,
  activeItem: null,
  progressOutcome: null,
};

const fieldNames = Object.keys(initialPublishProgress) as Array<keyof PublishProgressFields>;
const isNumber = (value: unknown): value is number => typeof value === "number" && !Number.isNaN(value);
const clampPercent = (value: unknown, fallback: number) => (isNumber(value) ? Math.min(100, Math.max(0, value)) : fallback);
const lastLines = (logs: readonly string[]) => logs.slice(-PROGRESS_LOG_LIMIT);

/** The overall percent of drawing `index` of `total` at item percent `itemPercent`; below 100 until the end. */
export function batchPercent(index: number, total: number, itemPercent: number): number {
  return Math.min(99, ((Math.min(index, total) - 1 + itemPercent / 100) / total) * 100);
}

export const usePublishProgressStore = create<PublishProgressState>()((set, get) => {
  let pending: Partial<PublishProgressFields> | null = null;
  let cancelFlush: (() => void) | null = null;
  // Lines of the earlier drawings of a batch: each drawing's engine run starts a new log.
  let batchLogBase: string[] = [];
  let batchLogIndex = 0;

  const fields = (): PublishProgressFields => {
    const state = get();
    const current = {} as Record<string, unknown>;
    for (const name of fieldNames) current[name] = state[name];
    return { ...(current as unknown as PublishProgressFields), ...pending };
  };

  const flush = () => {
    cancelFlush = null;
    const change = pending;
    pending = null;
    if (!change) return;
    if (change.progressPercent !== undefined) change.progressPercent = Math.max(change.progressPercent, get().progressPercent);
    set(change);
  };

  const dropPending = () => {
    cancelFlush?.();
    cancelFlush = null;
    pending = null;
  };

  const coalesce = (compute: (view: PublishProgressFields) => Partial<PublishProgressFields>) => {
    const view = fields();
    const change = compute(view);
    if ("progressPercent" in change) {
      change.progressPercent = Math.max(clampPercent(change.progressPercent, view.progressPercent), view.progressPercent);
    }
    if (change.progressLogs) change.progressLogs = lastLines(change.progressLogs);
    pending = { ...pending, ...change };
    cancelFlush ??= nextFrame(flush);
  };

  const apply = <T,>(value: Update<T>, current: T): T => (typeof value === "function" ? (value as (c: T) => T)(current) : value);
  const coalesced = <K extends keyof PublishProgressFields>(name: K) => (value: Update<PublishProgressFields[K]>) =>
    coalesce((view) => ({ [name]: apply(value, view[name]) }) as Partial<PublishProgressFields>);

  /** Written at once and into the pending change, so a late flush cannot undo it. */
  const immediate = <K extends "showPublishProgress" | "isPublishCancelling">(name: K) => (value: Update<boolean>) => {
    const next = apply(value, fields()[name]);
    if (pending) pending[name] = next;
    set({ [name]: next } as Partial<PublishProgressFields>);
  };

  const restart = (extra: Partial<PublishProgressFields> | undefined, show: boolean | undefined) => {
    dropPending();
    batchLogBase = [];
    batchLogIndex = 0;
    const next: PublishProgressFields = { ...initialPublishProgress, ...extra };
    next.progressPercent = clampPercent(extra?.progressPercent, 0);
    next.progressLogs = lastLines(next.progressLogs ?? []);
    if (show !== undefined) next.showPublishProgress = show;
    set(next);
  };

  return {
    ...initialPublishProgress,
    beginProgress: (extra) => restart(extra, true),
    resetProgress: (extra) => restart(extra, undefined),
    setShowPublishProgress: immediate("showPublishProgress"),
    setIsPublishCancelling: immediate("isPublishCancelling"),
    endProgress: (outcome) => {
      // Written at once, after what the run still had pending: nothing of it comes later.
      cancelFlush?.();
      flush();
      set({ progressOutcome: outcome, isPublishCancelling: false, activeItem: null, currentPublishOutputName: "" });
    },
    setProgressPercent: coalesced("progressPercent"),
    setProgressStatus: coalesced("progressStatus"),
    setProgressLogs: coalesced("progressLogs"),
    setCurrentPublishFileName: coalesced("currentPublishFileName"),
    setCurrentPublishOutputName: coalesced("currentPublishOutputName"),
    setIsPublishBatch: coalesced("isPublishBatch"),
    setPublishBatchIndex: coalesced("publishBatchIndex"),
    setPublishBatchTotal: coalesced("publishBatchTotal"),
    setPublishFrameIndex: coalesced("publishFrameIndex"),
    setPublishFrameTotal: coalesced("publishFrameTotal"),
    setCurrentDwgPercent: coalesced("currentDwgPercent"),

    setActivePublishItem: (item) =>
      coalesce((view) => {
        const total = Math.max(0, item.total);
        const index = total > 0 ? Math.min(total, Math.max(1, item.index)) : Math.max(0, item.index);
        const percent = isNumber(item.percent) ? item.percent : total === 0 ? 0 : Math.round((index / total) * 100);
        return {
          activeItem: {
            index,
            total,
            completed: item.completed ?? Math.max(0, index - 1),
            documentName: item.documentName ?? view.currentPublishFileName,
            outputName: item.outputName,
            logLine: item.logLine ?? "",
            percent,
          },
          currentPublishFileName: item.documentName || view.currentPublishFileName,
          currentPublishOutputName: item.outputName,
          publishFrameIndex: index,
          publishFrameTotal: total,
          currentDwgPercent: percent,
          ...(item.logLine ? { progressLogs: [...view.progressLogs, item.logLine] } : {}),
        };
      }),

    clearActivePublishItem: () =>
      coalesce(() => ({ activeItem: null, currentPublishOutputName: "", publishFrameIndex: 0, publishFrameTotal: 0 })),

    applyWorkflowProgress: (progress, batch = {}) =>
      coalesce((view) => {
        const isBatch = progress.isBatch ?? view.isPublishBatch;
        const activeItem = progress.activeItem !== undefined ? progress.activeItem : view.activeItem;
        const itemPercent = clampPercent(progress.percent, view.currentDwgPercent);
        const batchIndex = batch.batchIndex ?? view.publishBatchIndex;
        const batchTotal = batch.batchTotal ?? view.publishBatchTotal;
        let percent = view.progressPercent;
        if (!isBatch) percent = itemPercent;
        else if (batchIndex >= 1 && batchTotal > 0) percent = batchPercent(batchIndex, batchTotal, itemPercent);

        let logs = view.progressLogs;
        if (progress.logs) {
          if (isBatch && batchIndex >= 1) {
            if (batchIndex !== batchLogIndex) {
              batchLogBase = lastLines(view.progressLogs);
              batchLogIndex = batchIndex;
            }
            logs = [...batchLogBase, ...progress.logs];
          } else {
            logs = progress.logs;
          }
        }
        return {
          showPublishProgress: progress.show ?? view.showPublishProgress,
          progressPercent: percent,
          progressStatus: progress.status ?? view.progressStatus,
          progressLogs: logs,
          currentPublishFileName: activeItem?.documentName || progress.currentFileName || view.currentPublishFileName,
          currentPublishOutputName: activeItem?.outputName || progress.currentOutputName || view.currentPublishOutputName,
          isPublishBatch: isBatch,
          publishBatchIndex: batchIndex,
          publishBatchTotal: batchTotal,
          publishFrameIndex: activeItem?.index ?? progress.frameIndex ?? view.publishFrameIndex,
          publishFrameTotal: activeItem?.total ?? progress.frameTotal ?? view.publishFrameTotal,
          currentDwgPercent: clampPercent(progress.dwgPercent ?? itemPercent, view.currentDwgPercent),
          activeItem,
        };
      }),
  };
});
