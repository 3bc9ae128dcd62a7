import type { Session } from "./webdriver";

// Page-side helpers for the real shell: calls through window.__PELVAR__ and a record of the
// shell's events, both kept on the page so that synchronous scripts can poll them.

let callCounter = 0;

// Invokes an application command from the page and waits for its reply.
export async function invoke<T = unknown>(session: Session, cmd: string, args: object = {}, timeoutMs = 30_000): Promise<T> {
  const key = `c${++callCounter}`;
  await session.execute(
    `const [key, cmd, args] = arguments;
     window.__shellCalls = window.__shellCalls || {};
     window.__PELVAR__.invoke(cmd, args).then(
       (value) => { window.__shellCalls[key] = { ok: true, value }; },
       (error) => { window.__shellCalls[key] = { ok: false, error: String(error) }; });
     return null;`,
    [key, cmd, args],
  );
  const reply = await session.waitForScript<{ ok: boolean; value?: T; error?: string }>(
    `the reply of ${cmd}`,
    `return (window.__shellCalls || {})["${key}"] || null`,
    timeoutMs,
  );
  if (!reply.ok) throw new Error(`${cmd} failed: ${reply.error}`);
  return reply.value as T;
}

// Starts recording the named events on the current page.
export async function recordEvents(session: Session, names: string[]): Promise<void> {
  await session.execute(
    `window.__shellEvents = window.__shellEvents || [];
     for (const name of arguments[0]) {
       window.__PELVAR__.event.listen(name, (e) => window.__shellEvents.push({ event: e.event, payload: e.payload }));
     }
     return null;`,
    [names],
  );
}

export interface RecordedEvent {
  event: string;
  payload: any;
}

// Waits for a recorded event that matches.
export async function waitForEvent(
  session: Session,
  what: string,
  match: (e: RecordedEvent) => boolean,
  timeoutMs = 15_000,
): Promise<RecordedEvent> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const events = await session.execute<RecordedEvent[]>("return window.__shellEvents || []");
    const found = events.find(match);
    if (found) return found;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}; saw ${JSON.stringify(events)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Switches the session to the webview whose bridge names this window label.
export async function switchToWindow(session: Session, label: string): Promise<void> {
  for (const handle of await session.windowHandles()) {
    await session.switchTo(handle);
    const found = await session.execute<string | null>("return window.__PELVAR__ ? window.__PELVAR__.window.label : null");
    if (found === label) return;
  }
  throw new Error(`no webview labelled ${label}`);
}
