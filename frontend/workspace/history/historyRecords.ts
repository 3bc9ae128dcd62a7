// The publish-history records the publishing flows write as a run goes on.
import { historyService } from "../../plot/history";
import type { PublishArtifact } from "../engine/types";

export type HistoryTaskKind = "current_document" | "multi_dwg" | "sheetset";
export type HistoryTaskStatus = "running" | "success" | "partial" | "failed" | "cancelled";
export type HistoryDocumentStatus = "not_started" | HistoryTaskStatus;

export interface PublishHistoryDocument {
  id: string;
  ordinal: number;
  dwgName: string;
  dwgPath: string;
  status: HistoryDocumentStatus;
  frameTotal: number;
  successCount: number;
  failureCount: number;
  cancelledCount: number;
  artifacts: Array<Omit<PublishArtifact, "status"> & { status: PublishArtifact["status"] | "not_started" }>;
  errorMessage: string;
}

export interface PublishHistoryTask {
  id: string;
  clientId: string;
  taskKind: HistoryTaskKind | string;
  status: HistoryTaskStatus | string;
  startedAt: string;
  completedAt: string | null;
  outputRoot: string;
  openTarget: string;
  printer: string;
  outputMode: "single" | "merge" | string;
  styleStrategy: "follow_system" | "override" | string;
  styleValue: string;
  paperStrategy: "follow_match" | "override" | string;
  paperValue: string;
  namingTemplateId: string;
  namingTemplateName: string;
  pathExpression: string;
  fileExpression: string;
  pageExpression: string;
  totalDocuments: number;
  totalFrames: number;
  successCount: number;
  failureCount: number;
  cancelledCount: number;
  historySaveWarning: boolean;
  isLegacy: boolean;
  documents: PublishHistoryDocument[];
}

/** The outcome of a run or document by its counts. */
export function outcomeOf(counts: { successCount: number; failureCount: number; cancelled: boolean }): HistoryTaskStatus {
  if (counts.cancelled) return "cancelled";
  if (counts.failureCount === 0) return "success";
  return counts.successCount > 0 ? "partial" : "failed";
}

export const modelTaskId = () => `publish-${crypto.randomUUID()}`;

const FINAL_WRITE_ATTEMPTS = 30;
const FINAL_WRITE_FIRST_DELAY_MS = 1000;
const FINAL_WRITE_MAX_DELAY_MS = 30_000;

type HistoryWriter = Pick<typeof historyService, "createTask" | "updateTask" | "updateDocument">;

/**
 * Writes one task as the run goes on. A write that fails never stops the publish: it only
 * marks the task with `historySaveWarning`, which later writes and the report carry.
 */
export class PublishHistoryRecorder {
  readonly task: PublishHistoryTask;

  constructor(
    task: PublishHistoryTask,
    private readonly writer: HistoryWriter = historyService,
  ) {
    this.task = { ...task, documents: task.documents.map((d) => ({ ...d })) };
  }

  private async write(what: string, call: () => Promise<unknown>): Promise<boolean> {
    try {
      await call();
      return true;
    } catch (e) {
      console.warn(`[publishHistory] ${what} failed`, e);
      this.task.historySaveWarning = true;
      return false;
    }
  }

  /**
   * The final state is written again until the Plot service takes it: a service that went
   * away during the run (and is back) would otherwise keep the task "running" for good.
   */
  private retryFinal(attempt: number): void {
    if (attempt >= FINAL_WRITE_ATTEMPTS) return;
    const delay = Math.min(FINAL_WRITE_FIRST_DELAY_MS * 2 ** attempt, FINAL_WRITE_MAX_DELAY_MS);
    setTimeout(() => {
      this.writer.updateTask(this.task).catch(() => this.retryFinal(attempt + 1));
    }, delay);
  }

  async create(): Promise<void> {
    await this.write("create task", () => this.writer.createTask(this.task));
  }

  updateDocument(documentId: string, change: Partial<PublishHistoryDocument>): Promise<void> {
    const at = this.task.documents.findIndex((d) => d.id === documentId);
    if (at < 0) return Promise.resolve();
    const document = { ...this.task.documents[at]!, ...change };
    this.task.documents[at] = document;
    return this.write("update document", () => this.writer.updateDocument(this.task.id, document)).then(() => undefined);
  }

  /** Writes the task as it stands (its planned output, say) while the run goes on. */
  async update(): Promise<void> {
    await this.write("update task", () => this.writer.updateTask(this.task));
  }

  async finish(change: Partial<PublishHistoryTask>): Promise<void> {
    Object.assign(this.task, change, { completedAt: change.completedAt ?? new Date().toISOString() });
    if (!(await this.write("update task", () => this.writer.updateTask(this.task)))) this.retryFinal(0);
  }
}
