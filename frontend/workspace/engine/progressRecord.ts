// The engine's progress record: every change is handed whole to the listener.
import { clockTime } from "../../frame/lib/clockTime";
import type { WorkflowProgress } from "./types";

export const WORKFLOW_LOG_LIMIT = 200;

export const idleWorkflowProgress: WorkflowProgress = {
  show: false,
  percent: 0,
  dwgPercent: 0,
  status: "",
  logs: [],
  currentFileName: "",
  currentOutputName: "",
  isBatch: false,
  frameIndex: 0,
  frameTotal: 0,
  activeItem: null,
};

/** Frames fill 20 to 85 percent; merging, cleaning and the end take the rest. */
export function framePercent(done: number, total: number): number {
  if (!(total > 0)) return 20;
  const finished = Number.isNaN(done) ? 0 : Math.min(Math.max(done, 0), total);
  return 20 + Math.round((finished / total) * 65);
}

export class ProgressRecord {
  private value: WorkflowProgress = idleWorkflowProgress;

  constructor(
    private readonly locale: string,
    private readonly emit: (progress: WorkflowProgress) => void,
  ) {}

  get current(): WorkflowProgress {
    return this.value;
  }

  set(change: Partial<WorkflowProgress>): void {
    this.value = { ...this.value, ...change };
    this.emit(this.value);
  }

  /** A log line stamped with the local time in the UI's locale; only the newest lines are kept. */
  line(text: string): string {
    return `[${clockTime(this.locale)}] ${text}`;
  }

  /** Adds a line; `change` may be built from the stamped line (the active item shows it). */
  log(text: string, change: Partial<WorkflowProgress> | ((line: string) => Partial<WorkflowProgress>) = {}): string {
    const line = this.line(text);
    const logs = [...this.value.logs, line].slice(-WORKFLOW_LOG_LIMIT);
    this.set({ ...(typeof change === "function" ? change(line) : change), logs });
    return line;
  }

  /** Frame progress with `done` frames finished; the active item follows. */
  frames(done: number, total: number): void {
    const percent = framePercent(done, total);
    const item = this.value.activeItem;
    this.set({
      percent,
      dwgPercent: percent,
      frameIndex: done,
      frameTotal: total,
      activeItem: item && { ...item, completed: done, percent },
    });
  }
}
