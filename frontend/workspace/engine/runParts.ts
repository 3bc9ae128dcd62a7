// The collaborators every kind of publish run is built from. Each is made once per window;
// a run gets them beside the snapshot of its settings and the run controller's controls.
import type { ToastType } from "../../frame/appearance/appUIStore";
import { PublishHistoryRecorder, modelTaskId, type PublishHistoryTask } from "../history/historyRecords";
import type { PublishRunResult, PublishStart } from "./types";

/** The print engine, as the runs hand it the frames of one drawing. */
export interface RunEngine {
  startPublish(start: PublishStart): Promise<PublishRunResult>;
}

/** The publish history: a recorder per task, and new task ids. */
export interface RunHistory {
  recorder(task: PublishHistoryTask): PublishHistoryRecorder;
  taskId(): string;
}

/** The clock and the waits of a run. */
export interface RunClock {
  now(): Date;
  /** The time of day as the progress log and the results show it. */
  localTime(locale: string): string;
  wait(ms: number): Promise<void>;
}

/** What every run does to the window around its progress dialog. */
export interface RunScreen {
  toast(type: ToastType, message: string): void;
  closeAdvancedPanel(): void;
  hideResultsToast(): void;
}

/** The window's clock: local time in the run's locale, waits on timers. */
export const windowClock: RunClock = {
  now: () => new Date(),
  localTime: (locale) => new Date().toLocaleString(locale || "en-US", { hour12: false }),
  wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

/** The window's publish history, written through the Plot service. */
export const windowHistory: RunHistory = {
  recorder: (task) => new PublishHistoryRecorder(task),
  taskId: modelTaskId,
};
