// The outcome, texts and units of a finished run's results. Pure.
import type { ResultsInfo } from "../mainWindow/slices/resultsSlice";

export type ReportOutcome = "success" | "partial" | "failed" | "cancelled" | "running";

interface TaskLike {
  status?: unknown;
  taskKind?: unknown;
  failureCount?: unknown;
  documents?: unknown;
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

function anyDocumentFailed(task: TaskLike): boolean {
  const docs = Array.isArray(task.documents) ? (task.documents as Array<Record<string, unknown>>) : [];
  return docs.some((d) => {
    if (d.status === "failed" || d.status === "partial" || num(d.failureCount) > 0) return true;
    const artifacts = Array.isArray(d.artifacts) ? (d.artifacts as Array<Record<string, unknown>>) : [];
    return artifacts.some(
      (a) => a.status === "failed" || (Array.isArray(a.pages) && (a.pages as Array<Record<string, unknown>>).some((p) => p.status === "failed")),
    );
  });
}

/** The report's outcome: first that applies. */
export function reportOutcome(info: Pick<ResultsInfo, "status" | "successCount" | "totalCount" | "historyTask">): ReportOutcome {
  const task = (info.historyTask ?? null) as TaskLike | null;
  if (task?.status === "cancelled" || task?.status === "running") return task.status;
  if (task?.status === "failed") return "failed";
  const warning =
    info.status === "warning" ||
    task?.status === "partial" ||
    (task !== null && (num(task.failureCount) > 0 || anyDocumentFailed(task))) ||
    info.successCount < info.totalCount;
  if (warning) return info.successCount > 0 ? "partial" : "failed";
  return "success";
}

/** The unit of the toast: layouts for sheet sets, sheets for a batch task, else files on the multi-drawing page and sheets elsewhere. */
export function resultsUnit(info: Pick<ResultsInfo, "historyTask">, onMultiDrawingPage: boolean, lang: string): string {
  const kind = (info.historyTask as TaskLike | null)?.taskKind;
  const en = kind === "sheetset" ? "layouts" : kind === "multi_dwg" ? "sheets" : onMultiDrawingPage ? "files" : "sheets";
  if (lang === "en") return en;
  const zh: Record<string, string> = { layouts: "个布局", sheets: "张图纸", files: "个文件" };
  const zht: Record<string, string> = { layouts: "個配置", sheets: "張圖紙", files: "個檔案" };
  return (lang === "zht" ? zht : zh)[en]!;
}

/** "Published: 3/3 sheets", or "Completed with warnings: …". */
export function resultsToastText(info: ResultsInfo, onMultiDrawingPage: boolean, lang: string): string {
  const warning = info.status === "warning";
  const head =
    lang === "en" ? (warning ? "Completed with warnings" : "Published") : lang === "zht" ? (warning ? "已完成，有警告" : "已發佈") : warning ? "已完成，有警告" : "已发布";
  const unit = resultsUnit(info, onMultiDrawingPage, lang);
  return `${head}: ${info.successCount}/${info.totalCount}${lang === "en" ? " " : " "}${unit}`;
}

/** The folder to open for the run: the task's open target, else the results' output path. */
export function openTargetOf(info: Pick<ResultsInfo, "historyTask" | "outputPath">): string {
  const target = (info.historyTask as { openTarget?: unknown } | null)?.openTarget;
  return typeof target === "string" && target.trim() ? target : info.outputPath;
}
