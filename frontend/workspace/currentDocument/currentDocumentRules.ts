// The rules of the current-document page: filtering, sort keys and order, selection by
// range and by right-click, the publish-disabled reason and the recognition visit. Pure.
import type { RecognizedSheet } from "../recognition/recognizedSheet";
import { documentKeyOfPath } from "../mainWindow/documentKey";

export type SpaceFilterValue = "all" | "model" | "paper" | "current";

/** The rows of the filter, in the remembered order; rows the order does not list follow in their own order. */
export function filterSheets<T extends Pick<RecognizedSheet, "id" | "space">>(
  rows: readonly T[],
  filter: SpaceFilterValue,
  order: readonly string[],
): T[] {
  const visible = filter === "all" ? [...rows] : rows.filter((r) => r.space === filter);
  if (order.length === 0) return visible;
  const position = new Map(order.map((id, i) => [id, i]));
  const listed = visible.filter((r) => position.has(r.id)).sort((a, b) => position.get(a.id)! - position.get(b.id)!);
  return [...listed, ...visible.filter((r) => !position.has(r.id))];
}

const NUMERIC_COLUMNS = new Set([1, 3, 4]);

const asNumber = (v: unknown): number => {
  const n = typeof v === "number" ? v : Number.parseFloat(String(v ?? ""));
  return Number.isFinite(n) ? n : 0;
};

/** The value a column sorts by: 1 seq, 2 name, 3 frame area, 4 scale, 5 paper, 6 layout (else space), 7 status. */
export function sortKeyOf(row: Partial<RecognizedSheet>, column: number): number | string {
  switch (column) {
    case 1:
      return Number.parseInt(String(row.seq ?? ""), 10) || 0;
    case 2:
      return String(row.name ?? "");
    case 3: {
      const w = asNumber(row.frameWidth);
      const h = asNumber(row.frameHeight);
      return w > 0 && h > 0 ? w * h : asNumber(row.frameSize);
    }
    case 4:
      return asNumber(row.scale);
    case 5:
      return String(row.paperName ?? "");
    case 6:
      return String(row.layout || row.space || "");
    case 7:
      return String(row.status ?? "");
    default:
      return "";
  }
}

/** The ids of all rows in the order of the column; a stable sort keeps equal rows as they were. */
export function sortedOrder(rows: readonly Partial<RecognizedSheet>[], column: number, ascending: boolean, locale: string): string[] {
  const numeric = NUMERIC_COLUMNS.has(column);
  const collator = new Intl.Collator(locale || "en-US", { numeric: true });
  const keyed = rows.map((row) => ({ id: String(row.id), key: sortKeyOf(row, column) }));
  keyed.sort((a, b) => {
    const c = numeric ? (a.key as number) - (b.key as number) : collator.compare(String(a.key), String(b.key));
    return ascending ? c : -c;
  });
  return keyed.map((k) => k.id);
}

/** The same column flips the direction; another one starts ascending. */
export function nextSort(current: { column: number; ascending: boolean }, column: number): { column: number; ascending: boolean } {
  return current.column === column ? { column, ascending: !current.ascending } : { column, ascending: true };
}

/**
 * Shift-click: every row between the anchor and the clicked row (both included), in the
 * order shown. Without an anchor in the list only the clicked row.
 */
export function rangeIds(visible: readonly { id: string }[], anchorId: string | null, clickedId: string): string[] {
  const to = visible.findIndex((r) => r.id === clickedId);
  const from = anchorId == null ? -1 : visible.findIndex((r) => r.id === anchorId);
  if (to < 0) return [];
  if (from < 0) return [clickedId];
  const [lo, hi] = from <= to ? [from, to] : [to, from];
  return visible.slice(lo, hi + 1).map((r) => r.id);
}

/** Right-click: every selected row when the clicked row is selected, else the clicked row alone (which becomes the only selection). */
export function contextTargets(
  rows: readonly { id: string; selected?: boolean }[],
  clickedId: string,
): { ids: string[]; selectOnly: boolean } {
  const clicked = rows.find((r) => r.id === clickedId);
  if (clicked?.selected) return { ids: rows.filter((r) => r.selected).map((r) => r.id), selectOnly: false };
  return { ids: [clickedId], selectOnly: true };
}

export type PublishDisabledReason = "printing" | "recognizing" | "empty-result" | "selection-required";

export interface PublishDisabledInput {
  publishing: boolean;
  activeTab: string;
  printMode: string;
  recognizing: boolean;
  rowCount: number;
  sheetSetImporting: boolean;
  sheetSetClientUsable: boolean;
  sheetSetHasSelection: boolean;
}

/** Why the publish button is off, first that applies; null when it is on. */
export function publishDisabledReasonOf(s: PublishDisabledInput): PublishDisabledReason | null {
  if (s.publishing) return "printing";
  const currentDocument = s.activeTab === "model" && s.printMode === "batch";
  if (s.activeTab === "sheetset") {
    if (s.sheetSetImporting) return "recognizing";
    if (!s.sheetSetClientUsable || !s.sheetSetHasSelection) return "selection-required";
    return null;
  }
  if (currentDocument) {
    if (s.recognizing) return "recognizing";
    if (s.rowCount === 0) return "empty-result";
  }
  return null;
}

/** Whether a recognised drawing path and the active one name the same document. */
export function isSameDocument(recognizedPath: string, activePath: string): boolean {
  const a = documentKeyOfPath(recognizedPath);
  const b = documentKeyOfPath(activePath);
  return a !== "" && b !== "" && a === b;
}

/** The last component of a path, either slash counting. */
export const fileNameOf = (path: string) => path.split(/[\\/]/).filter(Boolean).pop() ?? "";

export interface RecognitionVisit {
  clientId: string;
  documentKey: string;
  recognitionStarted: boolean;
}

export interface VisitInput {
  activeTab: string;
  onCurrentDocumentPage: boolean;
  clientId: string;
  documentReady: boolean;
  documentKey: string;
  printSettingsReady: boolean;
  /** A publish runs: its frames belong to the drawing it started from. */
  publishing?: boolean;
}

export type VisitPlan =
  | { action: "leave"; visit: null }
  | { action: "keep" }
  | { action: "recognize"; visit: RecognitionVisit }
  | { action: "wait"; visit: RecognitionVisit };

/** Whether the current-document page recognises by itself now, and the visit it then records. */
export function planRecognitionVisit(input: VisitInput, visit: RecognitionVisit | null): VisitPlan {
  if (input.activeTab === "console" || !input.clientId || !input.documentReady) return { action: "leave", visit: null };
  // Another drawing made active while a run publishes is recognised once the run has ended,
  // so that no recognition of it goes to the CAD program between the run's plots.
  if (!input.onCurrentDocumentPage || input.publishing) return { action: "keep" };
  const same = visit?.clientId === input.clientId && visit.documentKey === input.documentKey;
  if (same && visit.recognitionStarted) return { action: "keep" };
  const next = { clientId: input.clientId, documentKey: input.documentKey };
  if (input.printSettingsReady) return { action: "recognize", visit: { ...next, recognitionStarted: true } };
  return { action: "wait", visit: { ...next, recognitionStarted: false } };
}

/** The success toast of a hand paper change, or null when no row changed. */
export function paperChangeText(previous: readonly string[], next: string, changed: number, lang: string): string | null {
  if (changed === 0) return null;
  const old = [...new Set(previous.map((p) => p.trim() || "--"))];
  const names = old.length === 1 && old[0] === next ? next : `${old.join(" / ")} → ${next}`;
  return lang === "en"
    ? `Frame paper: ${names}. Updated paper matching and recalculated scale for ${changed} frame(s).`
    : lang === "zht"
      ? `圖框紙張：${names}。已為 ${changed} 個圖框更新紙張匹配並重新計算比例。`
      : `图框纸张：${names}。已为 ${changed} 个图框更新纸张匹配并重新计算比例。`;
}
