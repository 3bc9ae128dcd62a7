// The queue of the multi-drawing page: entries, the duplicate rule, removal, sorting and the
// drawings a batch takes. Pure: time and randomness are arguments.

export type QueueStatus = "pending" | "printing" | "printed" | "failed" | "cancelled";

export interface QueueEntry {
  id: string;
  name: string;
  filePath: string;
  selected: boolean;
  status: QueueStatus;
}

/** One key per file whatever the case, the slash direction or trailing slashes. */
export function drawingPathKey(path: string, locale?: string): string {
  return path.trim().replace(/\//g, "\\").replace(/\\+$/, "").toLocaleLowerCase(locale);
}

export const isDrawingPath = (path: string): boolean => /\.(dwg|dxf)$/i.test(path.trim());

/** The last component of a path, either slash counting. */
export const lastPathComponent = (path: string): string => path.split(/[\\/]/).filter(Boolean).pop() ?? "";

/** "file-", the time in milliseconds, "-" and six base-36 characters. */
export function queueEntryId(nowMs: number, random: () => number): string {
  let tail = "";
  while (tail.length < 6) tail += Math.floor(random() * 36).toString(36);
  return `file-${nowMs}-${tail}`;
}

export interface AppendResult {
  queue: QueueEntry[];
  added: number;
}

/**
 * Appends the drawings among the paths that the queue does not hold yet (nor an earlier new
 * path); every existing entry is deselected first. An empty key never counts as a duplicate.
 */
export function appendToQueue(
  queue: readonly QueueEntry[],
  paths: readonly string[],
  clock: { nowMs: number; random: () => number },
  locale?: string,
): AppendResult {
  const seen = new Set(queue.map((e) => drawingPathKey(e.filePath || e.name, locale)).filter(Boolean));
  const added: QueueEntry[] = [];
  for (const path of paths) {
    if (!isDrawingPath(path)) continue;
    const key = drawingPathKey(path, locale);
    if (key && seen.has(key)) continue;
    if (key) seen.add(key);
    added.push({ id: queueEntryId(clock.nowMs, clock.random), name: lastPathComponent(path), filePath: path, selected: false, status: "pending" });
  }
  return { queue: [...queue.map((e) => (e.selected ? { ...e, selected: false } : e)), ...added], added: added.length };
}

/** The drawings a batch publishes: the selected entries with a path, else every entry with a path. */
export function batchDrawings(queue: readonly QueueEntry[]): QueueEntry[] {
  const withPath = queue.filter((e) => e.filePath.trim() !== "");
  const selected = withPath.filter((e) => e.selected);
  return selected.length > 0 ? selected : withPath;
}

export interface QueueSort {
  column: number;
  ascending: boolean;
}

/** Column 2 sorts by name and 3 by path; the same column flips, another starts ascending; others do nothing. */
export function nextQueueSort(current: QueueSort, column: number): QueueSort | null {
  if (column !== 2 && column !== 3) return null;
  return current.column === column ? { column, ascending: !current.ascending } : { column, ascending: true };
}

export function sortQueue(queue: readonly QueueEntry[], sort: QueueSort, locale?: string): QueueEntry[] {
  if (sort.column !== 2 && sort.column !== 3) return [...queue];
  const collator = new Intl.Collator(locale || undefined);
  const keyOf = (e: QueueEntry) => (sort.column === 2 ? e.name : e.filePath);
  return [...queue].sort((a, b) => (sort.ascending ? 1 : -1) * collator.compare(keyOf(a), keyOf(b)));
}
