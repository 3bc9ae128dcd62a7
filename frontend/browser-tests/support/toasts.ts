import type { Page } from "playwright-core";

// A notice shows for 2.5 s, and the next one in its place replaces it. On a loaded machine a
// test can look for a notice after it has already gone, or after a later one replaced it; the
// page therefore records each notice it shows, and a test waits for the record. A notice found
// is taken from the record, so waiting for the same text again needs it shown again. Both the
// browser tier (as an init script) and the shell's journeys (through WebDriver) run these two
// functions in the page.

/** Starts recording the page's notices; a second call does nothing. */
export function recordToasts(): void {
  const w = window as unknown as { __toastsSeen?: string[] };
  if (w.__toastsSeen) return;
  const seen: string[] = (w.__toastsSeen = []);
  let shownBefore = new Map<Element, string>();
  const record = () => {
    const shown = new Map<Element, string>();
    for (const el of document.querySelectorAll('[role="status"][data-toast-type]')) {
      const text = el.textContent ?? "";
      if (shownBefore.get(el) !== text) seen.push(text);
      shown.set(el, text);
    }
    shownBefore = shown;
  };
  record();
  new MutationObserver(record).observe(document, { childList: true, subtree: true, characterData: true });
}

export interface ToastPattern {
  literal?: string;
  source?: string;
  flags?: string;
}

/**
 * In the page: whether a notice containing the literal (or matching the pattern) was recorded,
 * taking it from the record, or shows now (a notice shown again with the same text while the
 * first still shows is the same element with the same text, so only the page shows it).
 */
export function takeToast(p: ToastPattern): boolean {
  const seen = (window as unknown as { __toastsSeen?: string[] }).__toastsSeen ?? [];
  const matches = (t: string) => (p.literal !== undefined ? t.includes(p.literal) : new RegExp(p.source!, p.flags).test(t));
  const i = seen.findIndex(matches);
  if (i >= 0) seen.splice(i, 1);
  const showing = document.querySelector('[role="status"][data-toast-type]')?.textContent ?? "";
  return i >= 0 || (showing !== "" && matches(showing));
}

export const toastPattern = (text: string | RegExp): ToastPattern =>
  typeof text === "string" ? { literal: text } : { source: text.source, flags: text.flags };

/** Waits until the page shows, or has shown, a notice containing `text` (or matching it). */
export async function waitForToast(page: Page, text: string | RegExp, timeoutMs = 30_000): Promise<void> {
  await page.waitForFunction(takeToast, toastPattern(text), { polling: 50, timeout: timeoutMs });
}
