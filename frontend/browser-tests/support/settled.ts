import type { Page } from "playwright-core";

// Dialogs, popovers and theme changes fade in over a few hundred milliseconds, and on a loaded
// machine over much longer; a screen judged mid-fade shows low contrast that the user never
// sees. A screen is settled once no CSS or Web animation runs and every element's opacity and
// transform (where the animation library writes them inline) is the same over two samples.
// Endless animations (spinners, a running progress bar) never settle and are left out; a
// screen that keeps moving anyway is shot as it is once the wait runs out.
export async function waitForSettled(page: Page, timeoutMs = 10_000): Promise<void> {
  await page.waitForFunction(
    () => {
      const w = window as unknown as { __settledLast?: string };
      const running = document
        .getAnimations()
        .some((a) => a.playState === "running" && a.effect?.getComputedTiming().endTime !== Infinity);
      const look = [...document.querySelectorAll<HTMLElement>("[style]")]
        .map((el) => {
          const s = getComputedStyle(el);
          return `${s.opacity}|${s.transform}`;
        })
        .join(";");
      const same = w.__settledLast === look;
      w.__settledLast = look;
      return !running && same;
    },
    undefined,
    { polling: 100, timeout: timeoutMs },
  ).catch(() => undefined);
}
