// The pure rules of a sheet-set run: the percent of a progress record, what the overlay
// shows of it, and the history summaries of the service's reply.
import type { PublishArtifact } from "../../engine/types";
import type { HistoryDocumentStatus, HistoryTaskStatus, PublishHistoryDocument } from "../../history/historyRecords";

export interface SheetSetPublishProgress {
  progressToken: string;
  sourceIndex: number;
  phase: string;
  itemStatus: string;
  totalLayouts: number;
  completedLayouts: number;
  percent: number;
  dwgPath: string;
  sourceName: string;
  layoutName: string;
  pageName: string;
}

export interface SheetSetResultItem {
  status: string;
  layoutName: string;
  sheetTitle?: string;
  pageName?: string;
  outputPath?: string;
  message?: string;
}

export interface SheetSetResultGroup {
  sourceIndex: number;
  sourceName: string;
  status: string;
  finalOutputPath?: string;
  outputDirectory?: string;
  items: SheetSetResultItem[];
}

export interface SheetSetPublishResult {
  status: string;
  groups: SheetSetResultGroup[];
}

/** The record's completed and total layouts: c clamped to [0, t]. */
function layoutCounts(record: Pick<SheetSetPublishProgress, "totalLayouts" | "completedLayouts">): { c: number; t: number } {
  const t = Number.isFinite(record.totalLayouts) ? record.totalLayouts : 0;
  const raw = Number.isFinite(record.completedLayouts) ? record.completedLayouts : 0;
  return { c: Math.max(0, Math.min(t, raw)), t };
}

/** 100 only at "completed"; a service percent shows at most 99; else by phase or by layouts done. */
export function progressPercentOf(record: Pick<SheetSetPublishProgress, "phase" | "percent" | "totalLayouts" | "completedLayouts">): number {
  if (record.phase === "completed") return 100;
  if (typeof record.percent === "number" && Number.isFinite(record.percent) && record.percent > 0) return Math.min(99, record.percent);
  if (record.phase === "reading_dst") return 0;
  if (record.phase === "cleanup") return 98;
  const { c, t } = layoutCounts(record);
  return t > 0 ? 20 + Math.round((65 * c) / t) : 20;
}

const lastSegment = (path: string) => (path ?? "").replace(/\\/g, "/").split("/").filter(Boolean).pop() ?? "";

/** The drawing's file name (".dwg" added unless it ends in .dwg or .dxf), else the layout name. */
export function progressFileName(record: Pick<SheetSetPublishProgress, "dwgPath" | "sourceName" | "layoutName">): string {
  const name = lastSegment(record.dwgPath) || lastSegment(record.sourceName);
  if (!name) return record.layoutName ?? "";
  return /\.(dwg|dxf)$/i.test(name) ? name : `${name}.dwg`;
}

export function progressOutputName(record: Pick<SheetSetPublishProgress, "pageName" | "layoutName">): string {
  return lastSegment(record.pageName).replace(/\.pdf$/i, "") || record.layoutName || "";
}

/** The batch figures while layouts are known: index c + 1 while printing, else at least 1. */
export function progressBatch(record: SheetSetPublishProgress): { total: number; index: number } | null {
  const { c, t } = layoutCounts(record);
  if (t <= 0) return null;
  return { total: t, index: record.phase === "printing_layout" ? Math.min(t, c + 1) : Math.min(t, Math.max(1, c)) };
}

export type ProgressLogKey = "openingDwg" | "printing" | "processed" | "phase";

/** Which log line a record gives, with its values; null for phases that log nothing. */
export function progressLogLine(record: SheetSetPublishProgress): { key: ProgressLogKey; values: Record<string, string | number> } | null {
  const { c, t } = layoutCounts(record);
  switch (record.phase) {
    case "opening_dwg":
      return { key: "openingDwg", values: { name: lastSegment(record.dwgPath) } };
    case "printing_layout":
      return { key: "printing", values: { current: c + 1, total: t, layout: record.layoutName } };
    case "layout_completed":
      return { key: "processed", values: { current: c, total: t, layout: record.layoutName, completed: record.itemStatus === "completed" ? 1 : 0 } };
    case "merging":
    case "finalizing":
    case "source_completed":
    case "cleanup":
      return { key: "phase", values: { phase: record.phase } };
    default:
      return null;
  }
}

export interface DocumentSummary {
  successCount: number;
  failureCount: number;
  cancelledCount: number;
  status: HistoryTaskStatus;
  errorMessage: string;
}

/** A source's counts and status over its groups' items; items the reply lacks are failures, or cancelled in a cancelled run. */
export function summarizeSheetSetDocument(groups: readonly SheetSetResultGroup[], frameTotal: number, runStatus: string): DocumentSummary {
  const items = groups.flatMap((g) => g.items);
  const cancelledRun = runStatus === "cancelled";
  const c = items.filter((i) => i.status === "completed").length;
  const u = items.filter((i) => i.status === "cancelled" || (cancelledRun && i.status !== "completed" && i.status !== "failed")).length;
  const d = Math.max(0, frameTotal - items.length);
  const cancelledCount = u + (cancelledRun ? d : 0);
  const failureCount = items.length - c - u + (cancelledRun ? 0 : d);
  let status: HistoryTaskStatus;
  if (failureCount > 0) status = c > 0 ? "partial" : "failed";
  else if (cancelledCount > 0) status = c > 0 ? "partial" : "cancelled";
  else status = c > 0 ? "success" : "failed";
  const firstFault = items.find((i) => i.status !== "completed" && i.status !== "cancelled");
  return { successCount: c, failureCount, cancelledCount, status, errorMessage: firstFault?.message ?? "" };
}

export function summarizeSheetSetTask(
  documents: readonly Pick<PublishHistoryDocument, "successCount" | "failureCount" | "cancelledCount">[],
  runStatus: string,
): { successCount: number; failureCount: number; cancelledCount: number; status: HistoryTaskStatus } {
  const sum = (f: "successCount" | "failureCount" | "cancelledCount") => documents.reduce((n, d) => n + d[f], 0);
  const successCount = sum("successCount");
  const failureCount = sum("failureCount");
  const cancelledCount = sum("cancelledCount");
  let status: HistoryTaskStatus;
  if (runStatus === "cancelled") status = "cancelled";
  else if (failureCount > 0 || cancelledCount > 0) status = successCount > 0 ? "partial" : "failed";
  else status = successCount > 0 ? "success" : "failed";
  return { successCount, failureCount, cancelledCount, status };
}

const itemArtifactStatus = (status: string): PublishArtifact["status"] => (status === "completed" ? "generated" : status === "cancelled" ? "cancelled" : "failed");
const withoutLastSegment = (path: string) => path.replace(/[\\/][^\\/]*$/, "");

/** One artifact per group of a document; those with neither a path nor pages are dropped. */
export function sheetSetArtifacts(documentId: string, groups: readonly SheetSetResultGroup[], paper: string): PublishArtifact[] {
  return groups
    .map((group, g) => {
      const id = `${documentId}-artifact-${g + 1}`;
      const fullPath = group.finalOutputPath || group.items[0]?.outputPath || "";
      return {
        id,
        fullPath,
        directoryPath: group.outputDirectory || (fullPath ? withoutLastSegment(fullPath) : ""),
        fileName: lastSegment(fullPath) || group.sourceName,
        status: itemArtifactStatus(group.status),
        pages: group.items.map((item, k) => ({
          id: `${id}-page-${k + 1}`,
          frameIndex: k + 1,
          name: item.pageName || item.sheetTitle || item.layoutName,
          paper,
          status: itemArtifactStatus(item.status),
        })),
      };
    })
    .filter((a) => a.fullPath !== "" || a.pages.length > 0);
}

/** Where the results toast opens: the first completed group's file, else the first completed item's, else the folder. */
export function resultsOutputPath(result: SheetSetPublishResult, outputFolder: string): string {
  const group = result.groups.find((g) => g.status === "completed" && g.finalOutputPath);
  if (group?.finalOutputPath) return group.finalOutputPath;
  const item = result.groups.flatMap((g) => g.items).find((i) => i.status === "completed" && i.outputPath);
  return item?.outputPath || outputFolder;
}

/** The document status a progress record moves a history document to, or null for no change. */
export function documentStatusOnProgress(current: HistoryDocumentStatus, record: Pick<SheetSetPublishProgress, "phase" | "itemStatus">): HistoryDocumentStatus | null {
  if (record.phase === "source_completed") return record.itemStatus === "completed" ? "success" : "partial";
  if (current === "not_started") return "running";
  return null;
}

/** "sheetset-" and a UUID; without one, the time in milliseconds, "-" and random hex digits. */
export function newProgressToken(uuid: (() => string) | undefined, nowMs: number, random: () => number): string {
  if (uuid) return `sheetset-${uuid()}`;
  const hex = Array.from({ length: 12 }, () => Math.floor(random() * 16).toString(16)).join("");
  return `sheetset-${nowMs}-${hex}`;
}
