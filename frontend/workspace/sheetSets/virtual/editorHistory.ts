// The editor's undo history. A structural edit is one record; typing in a field replaces the
// present until the field is left, which then makes one record against the state at focus.
import type { VirtualNamingResult, VirtualSheetSetDocument } from "./virtualDocument";

export const HISTORY_LIMIT = 50;

export interface HistoryEntry {
  document: VirtualSheetSetDocument;
  namingResults: VirtualNamingResult[];
  diagnosticsStale: boolean;
}

export interface VirtualEditorHistory {
  past: HistoryEntry[];
  present: HistoryEntry;
  future: HistoryEntry[];
}

export const startHistory = (present: HistoryEntry): VirtualEditorHistory => ({ past: [], present, future: [] });

const sameJson = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);
const newest = (past: HistoryEntry[]) => past.slice(Math.max(0, past.length - HISTORY_LIMIT));

/** Records the entry against the base; an entry equal to the base only replaces the present. */
export function pushHistory(history: VirtualEditorHistory, entry: HistoryEntry, base: HistoryEntry = history.present): VirtualEditorHistory {
  if (sameJson(entry, base)) return { ...history, present: entry };
  return { past: newest([...history.past, base]), present: entry, future: [] };
}

/** A text edit: the present changes without a record. */
export const replacePresent = (history: VirtualEditorHistory, entry: HistoryEntry): VirtualEditorHistory => ({ ...history, present: entry });

/** Leaving a field: one record against the base, or the base back silently when the document is as it was. */
export function commitTextEdit(history: VirtualEditorHistory, base: HistoryEntry | null): VirtualEditorHistory {
  if (!base) return history;
  if (sameJson(history.present.document, base.document)) return { ...history, present: base };
  return pushHistory(history, history.present, base);
}

export function undo(history: VirtualEditorHistory): VirtualEditorHistory {
  const previous = history.past[history.past.length - 1];
  if (!previous) return history;
  return { past: history.past.slice(0, -1), present: previous, future: [history.present, ...history.future] };
}

export function redo(history: VirtualEditorHistory): VirtualEditorHistory {
  const [next, ...future] = history.future;
  if (!next) return history;
  return { past: newest([...history.past, history.present]), present: next, future };
}

/** Whether a text edit in progress has changed the document since its field was focused. */
export const pendingChanged = (history: VirtualEditorHistory, base: HistoryEntry | null) =>
  !!base && !sameJson(history.present.document, base.document);

export const canUndo = (history: VirtualEditorHistory, base: HistoryEntry | null) => history.past.length > 0 || pendingChanged(history, base);
export const canRedo = (history: VirtualEditorHistory, base: HistoryEntry | null) => history.future.length > 0 && !pendingChanged(history, base);

/** An edit's new entry: results marked stale once the document really changes, when results exist. */
export function editedEntry(present: HistoryEntry, document: VirtualSheetSetDocument): HistoryEntry {
  if (sameJson(document, present.document)) return present;
  return { document, namingResults: present.namingResults, diagnosticsStale: present.diagnosticsStale || present.namingResults.length > 0 };
}
