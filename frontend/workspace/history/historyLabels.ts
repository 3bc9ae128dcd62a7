// How a history task is named and labelled on the page.
import type { PublishHistoryTask } from "./historyRecords";

type KindKey = "currentDocument" | "batchDocuments" | "sheetSet" | "legacyTask";

export function kindKeyOf(task: Pick<PublishHistoryTask, "taskKind">): KindKey {
  if (task.taskKind === "current_document") return "currentDocument";
  if (task.taskKind === "multi_dwg") return "batchDocuments";
  if (task.taskKind === "sheetset") return "sheetSet";
  return "legacyTask";
}

/** The message key of a task or document status; anything unknown shows as running. */
export function statusKeyOf(status: string): "success" | "partial" | "failed" | "cancelled" | "notStarted" | "running" {
  if (status === "success" || status === "partial" || status === "failed" || status === "cancelled") return status;
  if (status === "not_started") return "notStarted";
  return "running";
}

export const isLegacyTask = (task: Pick<PublishHistoryTask, "taskKind">) => kindKeyOf(task) === "legacyTask";
