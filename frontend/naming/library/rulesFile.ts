// Naming-rules files on the web UI's side: the size and JSON checks, the export and import
// requests, and the messages their failures show.
import "./shellCommands";

import { inShell, invoke } from "../../frame/bridge/bridge";
import { errorText } from "../../frame/lib/errorText";
import type { LocaleCode } from "../../frame/messages/locale";
import { knownFailureMessage } from "../../frame/messages/failures";
import { translate } from "../../frame/messages/translate";
import { getJson, PlotHttpError, postJson } from "../../plot/http";
import type { NamingRule } from "../../workspace";
import { templateToRule, type NamingTemplate } from "./templates";

/** 5000 KiB of UTF-8, the same limit the shell enforces. */
export const RULES_FILE_MAX_BYTES = 5000 * 1024;

export const RULES_FILE_ERRORS = {
  tooLarge: "rules_file_too_large",
  invalidJson: "rules_file_invalid_json",
  invalidExtension: "rules_file_invalid_extension",
  invalidUtf8: "rules_file_invalid_utf8",
} as const;

const encoder = new TextEncoder();

/** The parsed value of a rules text: at most the limit in UTF-8 bytes, one leading BOM allowed. */
export function checkRulesText(text: string): unknown {
  if (encoder.encode(text).length > RULES_FILE_MAX_BYTES) throw new Error(RULES_FILE_ERRORS.tooLarge);
  try {
    return JSON.parse(text.startsWith("\uFEFF") ? text.slice(1) : text);
  } catch {
    throw new Error(RULES_FILE_ERRORS.invalidJson);
  }
}

/** "naming-rules-YYYY-MM-DD.json" with the date in UTC. */
export function rulesExportFileName(now: Date): string {
  return `naming-rules-${now.toISOString().slice(0, 10)}.json`;
}

/** Every rule as the text of a rules file, indented by two spaces. */
export async function fetchRulesExport(): Promise<string> {
  const value = await getJson<unknown>("/api/templates/export");
  const file = value as { format?: unknown; version?: unknown; rules?: unknown } | null;
  if (!file || typeof file !== "object" || Array.isArray(file) || file.format !== "vaskor-naming-rules" ||
      file.version !== 1 || !Array.isArray(file.rules)) {
    throw new Error(RULES_FILE_ERRORS.invalidJson);
  }
  return JSON.stringify(file, null, 2);
}

export type SaveRulesResult = { status: "saved" | "cancelled" };

/** Writes through the shell's save dialog, or offers a download in a plain browser. */
export async function saveRulesFile(contents: string, title: string, fileName: string): Promise<SaveRulesResult> {
  checkRulesText(contents);
  if (inShell()) return invoke("export_naming_rules_file", { contents, title, fileName });
  const url = URL.createObjectURL(new Blob([contents], { type: "application/json;charset=utf-8" }));
  try {
    const link = document.createElement("a");
    link.href = url;
    link.download = fileName;
    document.body.appendChild(link);
    link.click();
    link.remove();
  } finally {
    // The click has started the download by now; revoke on the next turn.
    setTimeout(() => URL.revokeObjectURL(url), 0);
  }
  return { status: "saved" };
}

function readBytes(file: Blob): Promise<ArrayBuffer> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as ArrayBuffer);
    reader.onerror = () => reject(reader.error ?? new Error("The file could not be read."));
    reader.readAsArrayBuffer(file);
  });
}

/** The text of a file chosen in a plain browser, with the shell's checks. */
export async function readRulesFileFromBrowser(file: File): Promise<string> {
  if (!file.name.toLowerCase().endsWith(".json")) throw new Error(RULES_FILE_ERRORS.invalidExtension);
  if (file.size > RULES_FILE_MAX_BYTES) throw new Error(RULES_FILE_ERRORS.tooLarge);
  const bytes = await readBytes(file);
  try {
    return new TextDecoder("utf-8", { fatal: true, ignoreBOM: true }).decode(bytes);
  } catch {
    throw new Error(RULES_FILE_ERRORS.invalidUtf8);
  }
}

export type ImportRulesResult =
  | { status: "refreshed"; count: number; rules: NamingRule[] }
  | { status: "committed-refresh-failed"; count: number };

function isRuleList(value: unknown): value is NamingTemplate[] {
  return Array.isArray(value) && value.every((entry) =>
    !!entry && typeof entry === "object" &&
    typeof entry.id === "string" && entry.id !== "" && typeof entry.name === "string" && entry.name !== "");
}

/**
 * Stores the rules of a file, then reads the list again. Once the import is stored, a
 * failed refresh is reported as committed so that nobody imports the same file twice.
 */
export async function importRulesText(text: string, locale: string): Promise<ImportRulesResult> {
  const value = checkRulesText(text);
  const reply = await postJson<{ count: number }>(`/api/templates/import?locale=${encodeURIComponent(locale)}`, value);
  const count = Number(reply?.count ?? 0);
  try {
    const list = await getJson<unknown>("/api/templates");
    if (isRuleList(list)) return { status: "refreshed", count, rules: list.map(templateToRule) };
  } catch {
    // stored but not listed: reported below
  }
  return { status: "committed-refresh-failed", count };
}

const fileErrorKeys = {
  [RULES_FILE_ERRORS.tooLarge]: "namingRulesFileTooLarge",
  [RULES_FILE_ERRORS.invalidJson]: "namingRulesFileInvalidJson",
  [RULES_FILE_ERRORS.invalidExtension]: "namingRulesFileInvalidExtension",
  [RULES_FILE_ERRORS.invalidUtf8]: "namingRulesFileInvalidUtf8",
} as const;

/** The raw text behind a failed transfer: the service's own message, else the error's text. */
function rawRulesError(error: unknown): string {
  if (error instanceof PlotHttpError) {
    try {
      const body = JSON.parse(error.body) as { message?: unknown };
      if (body && typeof body.message === "string") return body.message;
    } catch {
      // not JSON: the body itself
    }
    return error.body;
  }
  return errorText(error);
}

/**
 * What a failed transfer shows, in the UI language: a known file error, a known text of the
 * service or the shell, else the generic sentence (the service's own one for its replies).
 */
export function rulesErrorMessage(error: unknown, locale: LocaleCode): string {
  const raw = rawRulesError(error);
  const key = fileErrorKeys[raw as keyof typeof fileErrorKeys];
  if (key) return translate(locale, "common", key);
  const known = knownFailureMessage(raw, locale);
  if (known !== null) return known;
  return translate(locale, "common", error instanceof PlotHttpError ? "namingRulesServiceError" : "failures.unknown");
}

/** The details line of a failed transfer: the raw text where it is not one of the web UI's own codes. */
export function rulesErrorDetails(error: unknown, locale: LocaleCode): string {
  const raw = rawRulesError(error).trim();
  if (raw === "" || raw in fileErrorKeys) return "";
  return translate(locale, "common", "failures.details", { text: raw });
}
