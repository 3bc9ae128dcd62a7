// Row status changes of a running publish, handed to the table together when the caller's
// schedule says (a frame, at most a few times a second): a frame's "printing" and "printed"
// arrive within one plot's answer, and applying each one at once would rebuild the rows and
// re-render the table twice per frame.
import type { SheetStatus } from "../recognition/recognizedSheet";

export type RowStatus = Exclude<SheetStatus, "pending">;

export interface RowStatusBatch {
  /** Records a row's newest status; the change reaches `apply` with the next frame. */
  set(id: string, status: RowStatus): void;
  /** Applies what is waiting now; a run calls it when it ends, so its last statuses show. */
  flush(): void;
}

/**
 * `schedule` runs its callback once, later (before a paint), and returns a cancel.
 */
export function createRowStatusBatch(
  apply: (changes: ReadonlyMap<string, RowStatus>) => void,
  schedule: (run: () => void) => () => void,
): RowStatusBatch {
  let waiting = new Map<string, RowStatus>();
  let cancel: (() => void) | null = null;
  const flush = () => {
    cancel?.();
    cancel = null;
    if (waiting.size === 0) return;
    const changes = waiting;
    waiting = new Map();
    apply(changes);
  };
  return {
    set(id, status) {
      waiting.delete(id);
      waiting.set(id, status);
      cancel ??= schedule(() => {
        cancel = null;
        flush();
      });
    },
    flush,
  };
}
