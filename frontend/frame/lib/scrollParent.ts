// Lists, menus and virtualised rows place themselves against the box that scrolls them.

/** The nearest ancestor of `element` that scrolls vertically, or null when only the window does. */
export function verticalScrollerOf(element: Element | null): HTMLElement | null {
  for (let node = element?.parentElement ?? null; node; node = node.parentElement) {
    const { overflowY } = getComputedStyle(node);
    if (overflowY === "auto" || overflowY === "scroll") return node;
  }
  return null;
}
