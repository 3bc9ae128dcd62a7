// The print-job statistics report: built here after each publish, sent by the shell only
// while an access token is held. Building is pure; sending never throws.
import { invoke } from "../frame/bridge/bridge";
import "./shellCommands";

export const REPORT_CLIENT_VERSION = "1.0.1";
export const MAX_NAMING_RESULTS = 500;
export const MAX_EXPRESSION_LENGTH = 500;
export const MAX_RESULT_LENGTH = 260;

export type PrintJobMode = "current_document" | "cross_dwg" | "sheetset";

export interface NamingResult {
  expression: string;
  result: string;
}

export interface PrintJobPayload {
  jobId: string;
  mode: PrintJobMode;
  namingResults: NamingResult[];
  outputCount: number;
  successCount: number;
  failureCount: number;
  durationMs: number;
  clientVersion: string;
}

export interface PublishOutcome {
  sheetNames: readonly string[];
  totalCount: number;
  successCount: number;
  failCount: number;
}

export interface NamingConfiguration {
  singleFileFormula?: string | null;
  mergeFileFormula?: string | null;
}

/** One sheet-set item as the run left it. */
export interface SheetSetReportItem {
  layoutName: string;
  pageName?: string | null;
  outputPath?: string | null;
  status: "completed" | "failed" | "cancelled" | string;
}

/** "job_" and 32 lower-case hexadecimal digits. */
export function newJobId(uuid: string = crypto.randomUUID()): string {
  return `job_${uuid.replace(/-/g, "").toLowerCase()}`;
}

function baseName(path: string): string {
  return path.replace(/^.*[/\\]/, "");
}

const count = (n: number) => (Number.isFinite(n) && n > 0 ? Math.floor(n) : 0);

/** The current-document and multi-drawing report. */
export function publishPrintJobPayload(
  outcome: PublishOutcome,
  naming: NamingConfiguration | undefined,
  isBatch: boolean,
  durationMs: number,
  jobId: string = newJobId(),
): PrintJobPayload {
  const expression = naming?.singleFileFormula || naming?.mergeFileFormula || "";
  const outputCount = count(outcome.totalCount);
  return {
    jobId,
    mode: isBatch ? "cross_dwg" : "current_document",
    namingResults: outcome.sheetNames.slice(0, MAX_NAMING_RESULTS).map((name) => ({ expression, result: baseName(name) })),
    outputCount,
    // The platform refuses counts above the output count; a run never reports more.
    successCount: Math.min(count(outcome.successCount), outputCount),
    failureCount: Math.min(count(outcome.failCount), outputCount),
    durationMs: count(durationMs),
    clientVersion: REPORT_CLIENT_VERSION,
  };
}

/** The sheet-set report over the items that were not cancelled; null when all were. */
export function sheetSetPrintJobPayload(
  items: readonly SheetSetReportItem[],
  durationMs: number,
  jobId: string = newJobId(),
): PrintJobPayload | null {
  const kept = items.filter((item) => item.status !== "cancelled");
  if (kept.length === 0) return null;
  const completed = kept.filter((item) => item.status === "completed").length;
  return {
    jobId,
    mode: "sheetset",
    namingResults: kept.slice(0, MAX_NAMING_RESULTS).map((item) => ({
      expression: item.layoutName.slice(0, MAX_EXPRESSION_LENGTH),
      result: ((item.outputPath ? baseName(item.outputPath) : "") || item.pageName || item.layoutName).slice(0, MAX_RESULT_LENGTH),
    })),
    outputCount: kept.length,
    successCount: completed,
    failureCount: kept.length - completed,
    durationMs: count(durationMs),
    clientVersion: REPORT_CLIENT_VERSION,
  };
}

export function reportPrintJob(payload: PrintJobPayload): Promise<null> {
  return invoke("auth_report_print_job", { payload });
}

/** Builds and sends the report of a current-document or multi-drawing publish; never throws. */
export async function reportPrintJobResult(
  outcome: PublishOutcome,
  naming: NamingConfiguration | undefined,
  isBatch: boolean,
  startedAt: number,
  now: number = Date.now(),
): Promise<void> {
  try {
    await reportPrintJob(publishPrintJobPayload(outcome, naming, isBatch, now - startedAt));
  } catch {
    // Statistics never stand in the way of a publish.
  }
}

/**
 * Sends the sheet-set report when at least one item was not cancelled, and counts the
 * completed sheets into the shown account at once (the platform's count follows).
 */
export async function reportSheetSetPublish(
  items: readonly SheetSetReportItem[],
  startedAt: number,
  addPrintedSheets: (n: number) => void,
  now: number = Date.now(),
): Promise<void> {
  const payload = sheetSetPrintJobPayload(items, now - startedAt);
  if (!payload) return;
  try {
    await reportPrintJob(payload);
  } catch (e) {
    console.error("[PlatformAuth] sheet-set telemetry failed", e);
  }
  if (payload.successCount > 0) addPrintedSheets(payload.successCount);
}
