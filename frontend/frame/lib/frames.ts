// A hidden webview runs timers but never animation-frame callbacks, so frame waits fall
// back to a 0 ms timer while the page is not visible.

export function nextFrame(cb: () => void): () => void {
  if (typeof document !== "undefined" && document.visibilityState === "visible" &&
      typeof requestAnimationFrame === "function") {
    const id = requestAnimationFrame(() => cb());
    return () => cancelAnimationFrame(id);
  }
  const id = setTimeout(cb, 0);
  return () => clearTimeout(id);
}

export function waitForNextFrame(): Promise<void> {
  return new Promise((resolve) => {
    nextFrame(() => setTimeout(resolve, 0));
  });
}

/**
 * Like `waitForNextFrame`, but gives up on the frame after `maxMs`. A window the shell has
 * just shown reports itself visible yet may hold its first frames back for a second or
 * more; work that only wants the page painted first should not wait that out.
 */
export function waitForNextFrameAtMost(maxMs: number): Promise<void> {
  return new Promise((resolve) => {
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      cancelFrame();
      clearTimeout(timer);
      setTimeout(resolve, 0);
    };
    const cancelFrame = nextFrame(finish);
    const timer = setTimeout(finish, maxMs);
  });
}

/** How often the sheet table takes a running publish's row statuses. */
export const LIVE_PROGRESS_GAP_MS = 100;

/**
 * A `nextFrame` for views that change faster than anyone can read them, such as the statuses
 * of a long run's rows: the callback still waits for a frame, but comes at most once every
 * `gapMs`. A run answers a plot every few milliseconds; rendering the table for each one kept
 * the page's main thread busy between the plots, and the next plot waited for it.
 */
export function framesAtMostEvery(gapMs: number): (cb: () => void) => () => void {
  let last = Number.NEGATIVE_INFINITY;
  return (cb) => {
    let cancelFrame: (() => void) | undefined;
    const inNextFrame = () => {
      cancelFrame = nextFrame(() => {
        last = performance.now();
        cb();
      });
    };
    // The page's own clock, which no change of the system's clock moves.
    const wait = last + gapMs - performance.now();
    if (wait <= 0) {
      inNextFrame();
      return () => cancelFrame?.();
    }
    const timer = setTimeout(inNextFrame, wait);
    return () => {
      clearTimeout(timer);
      cancelFrame?.();
    };
  };
}
