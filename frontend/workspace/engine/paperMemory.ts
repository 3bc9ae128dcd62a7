// The papers a run plotted its frames on, remembered by the Plot service so that the next
// recognition of frames of the same size picks the same paper. The service keys its memory by
// the rounded frame size and the printer, so a run keeps one entry per key (the last frame's
// choice wins, as it would have had each frame been written at once) and writes them after its
// last frame: nothing per frame waits on it, and a run of a thousand equal frames writes once.
import type { PaperMatchCacheEntry } from "../../plot/types";

export class PaperMemory {
  private readonly entries = new Map<string, PaperMatchCacheEntry>();

  note(entry: PaperMatchCacheEntry): void {
    const key = `${entry.frameWidth}\u0000${entry.frameHeight}\u0000${entry.printerName}`;
    this.entries.delete(key);
    this.entries.set(key, entry);
  }

  /** Hands every remembered entry to `write` once and forgets them; a failed write is not retried. */
  flush(write: (entry: PaperMatchCacheEntry) => Promise<unknown>): void {
    const entries = [...this.entries.values()];
    this.entries.clear();
    for (const entry of entries) void write(entry).catch(() => undefined);
  }
}
