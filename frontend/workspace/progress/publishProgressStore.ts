// The progress of the running publish, which drives the progress dialog. Kept apart from
// the main-window record so that a log line re-renders no page.
import { create } from "zustand";

export interface PublishActiveItem {
  index: number;
  total: number;
  completed: number;
  documentName: string;
  outputName: string;
  logLine: string;
  percent: number;
}

export interface PublishProgressState {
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
}

export const PROGRESS_LOG_LIMIT = 200;

export const usePublishProgressStore = create<PublishProgressState>()(() => ({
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
}));
