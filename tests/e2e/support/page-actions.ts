import type { Session } from "./webdriver";

// Page actions through WebDriver itself: the element is found on the page (by a selector and
// its text or label, which CSS alone cannot match), marked, and clicked by the driver, so the
// click goes through the webview's own hit testing like a user's.

let marks = 0;

export interface Target {
  css: string;
  /** Part of the element's text or its aria-label. */
  text?: string;
  /** Only inside the element that matches this selector. */
  within?: string;
}

async function mark(session: Session, target: Target, timeoutMs: number): Promise<string> {
  const id = `m${++marks}`;
  await session.waitForScript(
    `${target.css}${target.text ? ` "${target.text}"` : ""}`,
    `const [css, text, within, id] = ${JSON.stringify([target.css, target.text ?? "", target.within ?? "", id])};
     const roots = within ? [...document.querySelectorAll(within)] : [document];
     for (const root of roots) {
       for (const el of root.querySelectorAll(css)) {
         const label = (el.getAttribute("aria-label") || "") + " " + (el.textContent || "");
         if (text && !label.includes(text)) continue;
         if (el.disabled) continue;
         el.setAttribute("data-e2e-mark", id);
         el.scrollIntoView({ block: "center" });
         return true;
       }
     }
     return null;`,
    timeoutMs,
  );
  return `[data-e2e-mark="${id}"]`;
}

export async function clickOn(session: Session, target: Target, timeoutMs = 20_000): Promise<void> {
  await session.click(await mark(session, target, timeoutMs));
}

export async function countOf(session: Session, css: string): Promise<number> {
  return session.execute<number>("return document.querySelectorAll(arguments[0]).length", [css]);
}

export async function textOf(session: Session, css: string): Promise<string> {
  return session.execute<string>("const el = document.querySelector(arguments[0]); return el ? el.textContent || '' : ''", [css]);
}

/** Waits until the selector matches exactly `count` elements. */
export async function waitForCount(session: Session, what: string, css: string, count: number, timeoutMs = 30_000): Promise<void> {
  await session.waitForScript(what, `return document.querySelectorAll(${JSON.stringify(css)}).length === ${count} ? true : null`, timeoutMs);
}

/** Waits until an element of the selector holds the text. */
export async function waitForText(session: Session, what: string, css: string, text: string, timeoutMs = 30_000): Promise<string> {
  return session.waitForScript<string>(
    what,
    `for (const el of document.querySelectorAll(${JSON.stringify(css)})) {
       if ((el.textContent || "").includes(${JSON.stringify(text)})) return el.textContent;
     }
     return null;`,
    timeoutMs,
  );
}

/** Waits until no element matches the selector. */
export async function waitForNone(session: Session, what: string, css: string, timeoutMs = 30_000): Promise<void> {
  await session.waitForScript(what, `return document.querySelector(${JSON.stringify(css)}) ? null : true`, timeoutMs);
}

/**
 * Replaces a field's text as a user does: clicked, everything selected with Ctrl+A, typed over.
 * WebDriver's own clear empties the field behind React's back, and a render before the typing
 * puts the old text back.
 */
export async function retype(session: Session, css: string, text: string): Promise<void> {
  await session.click(css);
  await session.press(["\uE009", "a"]);
  await session.type(css, text);
}
