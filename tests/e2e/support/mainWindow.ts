import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";

import { screenSettledNow } from "../../../frontend/browser-tests/support/pageChecks";
import type { CadHostProcess } from "./cadHost";
import { processesOfHome } from "./homeProcesses";
import { waitFor } from "./processes";
import { RUNTIME_JSON } from "./shellDisplay";
import type { Session } from "./webdriver";

// What the tests drive in the shell's main window: the Plot service the shell starts, the CAD
// clients it lists, and small page-side steps (menu picks, typing, awaited page promises).

export interface CadClient {
  clientId: string;
  connected: boolean;
  documentReady: boolean;
  processId: number;
  activeDocumentName?: string;
}

// The origin of the Plot service the shell started below this home.
export function waitForPlotOrigin(home: string, timeoutMs = 60_000): Promise<string> {
  const runtimeFile = join(home, ...RUNTIME_JSON);
  return waitFor(
    "the Plot service the shell starts",
    () => (existsSync(runtimeFile) ? (JSON.parse(readFileSync(runtimeFile, "utf8")).origin as string) : undefined),
    timeoutMs,
  );
}

// The client that the host's plug-in registered, once its drawing is ready (the drawing of
// that name, when one is given).
export function waitForReadyClient(origin: string, host: CadHostProcess, timeoutMs = 45_000, documentName?: string): Promise<CadClient> {
  const child = host.process.child;
  return waitFor(
    documentName ? `${documentName} to be ready in the plug-in` : "the plug-in to register with a ready drawing",
    async () => {
      if (child.exitCode !== null) throw new Error(`the CAD host exited: ${host.process.output()}`);
      const clients = (await fetch(`${origin}/api/clients`).then((r) => r.json())) as CadClient[];
      return clients.find(
        (c) => c.connected && c.documentReady && c.processId === child.pid && (documentName === undefined || c.activeDocumentName === documentName),
      );
    },
    timeoutMs,
  );
}

// Clicks the first button (or element matching `selector`) whose text contains `text`.
export async function clickText(session: Session, text: string, selector = "button"): Promise<void> {
  const clicked = await session.execute<boolean>(
    `const [text, selector] = arguments;
     const el = [...document.querySelectorAll(selector)].find((b) => (b.textContent || "").includes(text));
     if (!el) return false;
     el.click();
     return true;`,
    [text, selector],
  );
  if (!clicked) throw new Error(`no ${selector} with the text ${JSON.stringify(text)}`);
}

// Types into a React-controlled field the way the browser does, then leaves it.
export const fillField = (session: Session, selector: string, value: string) =>
  session.execute(
    `const [sel, value] = arguments;
     const input = document.querySelector(sel);
     input.focus();
     const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
     set.call(input, value);
     input.dispatchEvent(new Event("input", { bubbles: true }));
     input.blur();
     return null;`,
    [selector, value],
  );

// Runs a page script that awaits a promise and polls for its result.
export async function pageAwait<T>(session: Session, what: string, body: string, timeoutMs = 15_000): Promise<T> {
  const key = `a${Math.random().toString(36).slice(2)}`;
  await session.execute(
    `window.__e2e = window.__e2e || {};
     (async () => { ${body} })().then((v) => { window.__e2e["${key}"] = { ok: true, v }; },
                                      (e) => { window.__e2e["${key}"] = { ok: false, e: String(e) }; });
     return null;`,
  );
  const reply = await session.waitForScript<{ ok: boolean; v?: T; e?: string }>(what, `return (window.__e2e || {})["${key}"] || null`, timeoutMs);
  if (!reply.ok) throw new Error(`${what}: ${reply.e}`);
  return reply.v as T;
}

// Resolves once the page has painted twice more, so effects of the last render have run. A
// web process starved by a busy machine can go seconds without painting, hence the long wait.
export const settled = (session: Session) =>
  pageAwait<null>(
    session,
    "two painted frames",
    "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(null)))); return null;",
    60_000,
  );

// For a screen judged as a still picture (its colours, what covers what): waits at most 10 s
// more until it has settled as the browser tier judges it, since a screen checked mid-fade
// shows colours the user never sees. Not for screens shot mid-run: a running progress bar
// never settles, and the run would move on meanwhile.
export const stillScreen = (session: Session) =>
  pageAwait<null>(
    session,
    "a settled screen",
    `const settledNow = ${screenSettledNow.toString()};
     const until = performance.now() + 10000;
     while (!settledNow() && performance.now() < until) await new Promise((r) => setTimeout(r, 100));
     return null;`,
    60_000,
  );

// The failure record of a test: the window, its text and the driver's log.
export async function saveFailure(
  session: Session,
  save: (name: string, bytes: Buffer | string) => void,
  driverLog: string,
): Promise<void> {
  await session.screenshot().then((png) => save("failure.png", png)).catch(() => undefined);
  await session
    .execute<string>("return document.body ? document.body.innerText : ''")
    .then((text) => save("failure-text.txt", text))
    .catch(() => undefined);
  save("driver.log", driverLog);
}

// The window as it is now. The driver hands back the last frame the webview painted, which
// lags a change made just before, so the page paints twice first.
export async function screenshotNow(session: Session): Promise<Buffer> {
  await settled(session);
  return session.screenshot();
}

// The shell processes running for this home, with the webview's helper processes (the Plot
// service is a program of its own and outlives the shell).
export function shellProcessesOf(home: string): number[] {
  return processesOfHome(home, /\/(vaskor-pelvar-shell|WebKitWebProcess|WebKitNetworkProcess)$/);
}

// Ends the shell of this session and starts it anew. The new process waits for the old one
// to be gone: while it lives, a new launch is only forwarded to it and never opens a window.
export async function restartShell(session: Session, shell: string, home: string): Promise<Session> {
  const driver = session.driver;
  await session.delete();
  await waitFor("the previous shell to exit", () => (shellProcessesOf(home).length === 0 ? true : undefined), 30_000);
  return driver.newSession(shell, ["--automation"]);
}
