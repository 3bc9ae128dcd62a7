// An older, locally kept history record read into the shape of a task, so that the detail
// dialog can show it. Such records miss fields or hold them with other types; whatever is
// missing reads as unknown instead of breaking the dialog.
import type { PublishHistoryDocument, PublishHistoryTask } from "./historyRecords";

type Item = Record<string, unknown>;

const text = (item: Item, key: string, fallback = "") => (typeof item[key] === "string" ? (item[key] as string) : fallback);
const count = (item: Item, key: string) => {
  const value = item[key];
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
};
const records = (value: unknown): Item[] =>
  Array.isArray(value) ? value.filter((v): v is Item => typeof v === "object" && v !== null && !Array.isArray(v)) : [];

function documentOf(item: Item, taskId: string, ordinal: number): PublishHistoryDocument {
  return {
    id: text(item, "id", `${taskId}-dwg-${ordinal + 1}`),
    ordinal,
    dwgName: text(item, "dwgName"),
    dwgPath: text(item, "dwgPath"),
    status: text(item, "status", "not_started") as PublishHistoryDocument["status"],
    frameTotal: count(item, "frameTotal"),
    successCount: count(item, "successCount"),
    failureCount: count(item, "failureCount"),
    cancelledCount: count(item, "cancelledCount"),
    artifacts: records(item.artifacts)
      .filter((a) => typeof a.fullPath === "string" || typeof a.fileName === "string")
      .map((a, i) => ({
        id: text(a, "id", `${taskId}-${ordinal}-file-${i}`),
        directoryPath: text(a, "directoryPath"),
        fileName: text(a, "fileName", text(a, "fullPath").split(/[\\/]/).pop() ?? ""),
        fullPath: text(a, "fullPath"),
        status: text(a, "status", "generated") as PublishHistoryDocument["artifacts"][number]["status"],
        pages: records(a.pages) as unknown as PublishHistoryDocument["artifacts"][number]["pages"],
      })),
    errorMessage: text(item, "errorMessage"),
  };
}

export function historyTaskFromItem(item: Item): PublishHistoryTask {
  const id = text(item, "id", "—");
  const documents = records(item.documents).map((d, i) => documentOf(d, id, i));
  return {
    id,
    clientId: text(item, "clientId"),
    taskKind: text(item, "taskKind", "legacy"),
    status: text(item, "status"),
    startedAt: text(item, "startedAt"),
    completedAt: typeof item.completedAt === "string" ? item.completedAt : null,
    outputRoot: text(item, "outputRoot"),
    openTarget: text(item, "openTarget"),
    printer: text(item, "printer"),
    outputMode: text(item, "outputMode", "single"),
    styleStrategy: text(item, "styleStrategy"),
    styleValue: text(item, "styleValue"),
    paperStrategy: text(item, "paperStrategy"),
    paperValue: text(item, "paperValue"),
    namingTemplateId: text(item, "namingTemplateId"),
    namingTemplateName: text(item, "namingTemplateName"),
    pathExpression: text(item, "pathExpression"),
    fileExpression: text(item, "fileExpression"),
    pageExpression: text(item, "pageExpression"),
    totalDocuments: count(item, "totalDocuments") || documents.length,
    totalFrames: count(item, "totalFrames"),
    successCount: count(item, "successCount"),
    failureCount: count(item, "failureCount"),
    cancelledCount: count(item, "cancelledCount"),
    historySaveWarning: item.historySaveWarning === true,
    isLegacy: true,
    documents,
  };
}
