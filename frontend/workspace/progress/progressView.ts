// What the progress dialog shows for a state of the progress store. Pure.
import type { PublishProgressFields } from "./publishProgressStore";

/** 100 only at the end; before it at most 99, rounded. */
export function shownPercent(percent: number): number {
  const p = Number.isFinite(percent) ? Math.min(100, Math.max(0, percent)) : 0;
  return p >= 100 ? 100 : Math.min(99, Math.round(p));
}

export interface ItemCounts {
  index: number;
  total: number;
  done: number;
}

/** The item counts of the active item, else of the store's frame position. */
export function itemCounts(s: Pick<PublishProgressFields, "activeItem" | "publishFrameIndex" | "publishFrameTotal">): ItemCounts {
  const index = s.activeItem ? s.activeItem.index : s.publishFrameIndex;
  const total = Math.max(0, Math.trunc(s.activeItem ? s.activeItem.total : s.publishFrameTotal) || 0);
  const rawDone = s.activeItem ? s.activeItem.completed : index;
  const done = Math.min(total, Math.max(0, Math.trunc(rawDone) || 0));
  return { index, total, done };
}

/** The bar shows the share of items done in a model-tab batch of several drawings, else the shown percent. */
export function barPercent(
  s: Pick<PublishProgressFields, "progressPercent" | "isPublishBatch" | "publishBatchTotal" | "activeItem" | "publishFrameIndex" | "publishFrameTotal">,
  onModelTab: boolean,
): number {
  const shown = shownPercent(s.progressPercent);
  if (onModelTab && s.isPublishBatch && s.publishBatchTotal > 1 && shown < 100) {
    const { done, total } = itemCounts(s);
    return total > 0 ? Math.round((done / total) * 100) : 0;
  }
  return shown;
}

/** "i / n" of the drawing in a batch ("?" for a missing number), "1 / 1" outside one. */
export function batchPosition(s: Pick<PublishProgressFields, "isPublishBatch" | "publishBatchIndex" | "publishBatchTotal">): string {
  if (!s.isPublishBatch) return "1 / 1";
  const n = (v: number) => (Number.isFinite(v) && v > 0 ? String(v) : "?");
  return `${n(s.publishBatchIndex)} / ${n(s.publishBatchTotal)}`;
}

export const AUTO_CLOSE_MS = 1800;
