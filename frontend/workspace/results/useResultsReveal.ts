// The results of a finished run, shown once its progress dialog has closed: the results
// toast and, after a success, the capsule's success flag for a while.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import type { ResultsInfo } from "../mainWindow/slices/resultsSlice";

export const SUCCESS_FLAG_MS = 4500;
export const REVEAL_DELAY_MS = 220;

export interface ResultsRevealTarget {
  setResultsInfo(info: ResultsInfo): void;
  setShowResultsToast(show: boolean): void;
}

export interface ResultsReveal {
  publishSuccess: boolean;
  /** Drops a pending reveal, its timers and the success flag. */
  clear(): void;
  /** Keeps the info and the toast to show later; with a time, the toast hides itself after it. */
  leave(info: ResultsInfo, autoHideMs?: number): void;
  /** Whether a reveal waits for the progress dialog to close. */
  pending(): boolean;
  /** Runs the waiting reveal shortly after the dialog has closed. */
  revealAfterClose(): void;
}

export function useResultsReveal(target: ResultsRevealTarget): ResultsReveal {
  const [publishSuccess, setPublishSuccess] = useState(false);
  const latest = useRef(target);
  latest.current = target;
  const deferred = useRef<(() => void) | null>(null);
  const timers = useRef<{ success?: ReturnType<typeof setTimeout>; reveal?: ReturnType<typeof setTimeout>; hide?: ReturnType<typeof setTimeout> }>({});

  const stop = useCallback((name: "success" | "reveal" | "hide") => {
    const timer = timers.current[name];
    if (timer) clearTimeout(timer);
    delete timers.current[name];
  }, []);

  const clear = useCallback(() => {
    stop("success");
    stop("reveal");
    stop("hide");
    deferred.current = null;
    setPublishSuccess(false);
  }, [stop]);

  useEffect(
    () => () => {
      stop("success");
      stop("reveal");
      stop("hide");
    },
    [stop],
  );

  const leave = useCallback(
    (info: ResultsInfo, autoHideMs?: number) => {
      latest.current.setResultsInfo(info);
      deferred.current = () => {
        latest.current.setShowResultsToast(true);
        stop("hide");
        if (autoHideMs !== undefined) {
          timers.current.hide = setTimeout(() => {
            delete timers.current.hide;
            latest.current.setShowResultsToast(false);
          }, autoHideMs);
        }
        if (info.successCount > 0) {
          stop("success");
          setPublishSuccess(true);
          timers.current.success = setTimeout(() => setPublishSuccess(false), SUCCESS_FLAG_MS);
        }
      };
    },
    [stop],
  );

  const pending = useCallback(() => deferred.current !== null, []);

  const revealAfterClose = useCallback(() => {
    const action = deferred.current;
    deferred.current = null;
    if (!action) return;
    stop("reveal");
    timers.current.reveal = setTimeout(() => {
      delete timers.current.reveal;
      action();
    }, REVEAL_DELAY_MS);
  }, [stop]);

  return useMemo(() => ({ publishSuccess, clear, leave, pending, revealAfterClose }), [publishSuccess, clear, leave, pending, revealAfterClose]);
}
