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
