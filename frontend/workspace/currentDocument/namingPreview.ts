// The names the current-document rows show before a publish: what the publish would write
// for them now. Requests wait until the rows and the rule have been still for a moment, and
// only the newest one may rename rows, and only rows of the recognition it was asked for.
import { createSequence } from "../../frame/lib/staleness";
import type { RecognizedSheet } from "../recognition/recognizedSheet";

export const PREVIEW_DELAY_MS = 200;

export type NamesByIndex = Record<number, string>;
export type PlanNames = (rows: readonly RecognizedSheet[], cancelled: () => boolean) => Promise<NamesByIndex | null>;

/**
 * The rows a publish would take (the selected ones, else all) are named together, as the
 * publish names them; while only some are selected, the others show the names they would
 * get if everything were published.
 */
export async function previewNames(rows: readonly RecognizedSheet[], plan: PlanNames, cancelled: () => boolean): Promise<NamesByIndex | null> {
  const selected = rows.filter((r) => r.selected);
  const published = selected.length > 0 ? selected : rows;
  const [own, all] = await Promise.all([
    plan(published, cancelled),
    published.length < rows.length ? plan(rows, cancelled).catch(() => null) : Promise.resolve(null),
  ]);
  return own ? { ...(all ?? {}), ...own } : null;
}

/** What the names depend on in a row; its name and status do not count. */
export const previewRowKey = (r: RecognizedSheet) =>
  [r.id, r.seq, r.layout, r.minX, r.minY, r.maxX, r.maxY, r.matchedPaperCanon ?? "", r.paperName, r.scale, r.selected === true];

/**
 * The rows' preview keys, each written once per row object. A run changes one row's status
 * at a time and so makes a new rows array per frame; serialising every row again for each
 * made a long run quadratic in its frames. While no key changes, the same array comes back.
 */
export class PreviewRowKeys {
  private readonly byRow = new WeakMap<RecognizedSheet, string>();
  private last: readonly string[] = [];

  of(rows: readonly RecognizedSheet[]): readonly string[] {
    const keys = rows.map((row) => {
      let key = this.byRow.get(row);
      if (key === undefined) {
        key = JSON.stringify(previewRowKey(row));
        this.byRow.set(row, key);
      }
      return key;
    });
    const same = keys.length === this.last.length && keys.every((key, i) => key === this.last[i]);
    if (!same) this.last = keys;
    return this.last;
  }
}

export interface PreviewJob {
  /** Everything the names depend on; a job with the key of the last one is not run again. */
  key: string;
  revision: number;
  names(cancelled: () => boolean): Promise<NamesByIndex | null>;
}

export interface NamingPreviewOptions {
  apply(names: NamesByIndex, revision: number): void;
  delayMs?: number;
  warn?(message: string, error?: unknown): void;
}

export class NamingPreview {
  private readonly sequence = createSequence();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private lastKey: string | null = null;

  constructor(private readonly options: NamingPreviewOptions) {}

  /** A new state of the rows and the rule: its job runs once nothing changed for the delay. Null stops any preview. */
  schedule(job: PreviewJob | null): void {
    if (job && job.key === this.lastKey) return;
    this.lastKey = job?.key ?? null;
    const n = this.sequence.next();
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    if (!job) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.run(n, job);
    }, this.options.delayMs ?? PREVIEW_DELAY_MS);
  }

  private async run(n: number, job: PreviewJob): Promise<void> {
    const stale = () => !this.sequence.isCurrent(n);
    const warn = this.options.warn ?? ((message, error) => console.warn(message, error));
    try {
      const names = await job.names(stale);
      if (stale()) return;
      if (!names) {
        warn("[NamingPreview] Failed to resolve preview names.");
        return;
      }
      this.options.apply(names, job.revision);
    } catch (e) {
      if (!stale()) warn("[NamingPreview] Failed to resolve preview names.", e);
    }
  }

  dispose(): void {
    this.schedule(null);
  }
}
