// The recent-files list of the import menu: both histories merged, newest first. Pure.
import { normalizePathKey, type RecentSheetSetFile } from "./cardModel";
import type { HistoryEntry } from "./sheetSetRequests";

export const RECENT_FILES_LIMIT = 10;

/** The time of an entry; the first blank is read as "T", an unparsable time sorts last. */
function timeOf(text: string): number {
  const parsed = Date.parse(text.trim().replace(" ", "T"));
  return Number.isNaN(parsed) ? Number.NEGATIVE_INFINITY : parsed;
}

export function mergeRecentFiles(dst: readonly HistoryEntry[], dwg: readonly HistoryEntry[]): RecentSheetSetFile[] {
  const entries = [
    ...dst.map((e) => ({ kind: "dst" as const, path: String(e.path ?? "").trim(), lastOpenedAt: String(e.lastOpenedAt ?? "") })),
    ...dwg.map((e) => ({ kind: "dwg" as const, path: String(e.path ?? "").trim(), lastOpenedAt: String(e.lastOpenedAt ?? "") })),
  ].filter((e) => e.path.toLowerCase().endsWith(`.${e.kind}`));
  // A stable sort keeps the service's own order among equal times.
  const sorted = entries
    .map((e, index) => ({ e, index, time: timeOf(e.lastOpenedAt) }))
    .sort((a, b) => (b.time === a.time ? a.index - b.index : b.time > a.time ? 1 : -1))
    .map(({ e }) => e);
  const seen = new Set<string>();
  const out: RecentSheetSetFile[] = [];
  for (const e of sorted) {
    const key = `${e.kind}\u0000${normalizePathKey(e.path)}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(e);
    if (out.length === RECENT_FILES_LIMIT) break;
  }
  return out;
}
