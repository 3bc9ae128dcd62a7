import type { Page } from "playwright-core";

import { screenSettledNow } from "./pageChecks";

// Waits until the screen has settled (see screenSettledNow); a screen that keeps moving anyway
// is shot as it is once the wait runs out.
export async function waitForSettled(page: Page, timeoutMs = 10_000): Promise<void> {
  await page.waitForFunction(screenSettledNow, undefined, { polling: 100, timeout: timeoutMs }).catch(() => undefined);
}
