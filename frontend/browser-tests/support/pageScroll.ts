import type { Locator } from "playwright-core";

/** How far the scroll area that holds `element` can scroll beyond what it shows, in pixels. */
export async function overflowOfScrollArea(element: Locator): Promise<number> {
  return element.evaluate((start) => {
    for (let node = start.parentElement; node; node = node.parentElement) {
      const { overflowY } = getComputedStyle(node);
      if (overflowY === "auto" || overflowY === "scroll") return node.scrollHeight - node.clientHeight;
    }
    return 0;
  });
}
