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
