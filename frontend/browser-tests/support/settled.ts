import type { Locator, Page } from "playwright-core";

import { screenSettledNow } from "./pageChecks";

// Waits until the screen has settled (see screenSettledNow); a screen that keeps moving anyway
// is shot as it is once the wait runs out.
export async function waitForSettled(page: Page, timeoutMs = 10_000): Promise<void> {
  await page.waitForFunction(screenSettledNow, undefined, { polling: 100, timeout: timeoutMs }).catch(() => undefined);
}

type Box = { x: number; y: number; width: number; height: number };
const sameBox = (a: Box | null, b: Box | null) =>
  a !== null && b !== null && a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;

// The element's box once it has stayed the same for a fifth of a second (an entering dialog
// springs into place, and one that grows stays centred); after the wait, the box as it is.
export async function settledBox(page: Page, element: Locator, timeoutMs = 10_000): Promise<Box> {
  const deadline = Date.now() + timeoutMs;
  let last = await element.boundingBox();
  for (;;) {
    await page.waitForTimeout(200);
    const now = await element.boundingBox();
    if (sameBox(last, now) || Date.now() > deadline) {
      if (!now) throw new Error("the element has no box: it is not shown");
      return now;
    }
    last = now;
  }
}
