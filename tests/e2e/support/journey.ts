import { saveArtifact } from "./artifacts";
import { startCadHost, type CadHostProcess } from "./cadHost";
import { requiredEnv } from "./environment";
import { screenshotNow, waitForPlotOrigin, waitForReadyClient } from "./mainWindow";
import { waitFor } from "./processes";
import { recordEvents, switchToWindow, waitForEvent } from "./shell-page";
import type { ShellDisplay } from "./shellDisplay";
import type { Session } from "./webdriver";
import { recordToasts, takeToast } from "../../../frontend/browser-tests/support/toasts";

// The start of a user's journey in the real shell: the shell started through WebDriver, its
// Plot service up, then the CAD program with the built plug-in and a drawing, and the shell's
// main view on that drawing's client.

export interface Journey {
  session: Session;
  origin: string;
  host: CadHostProcess;
  clientId: string;
  // A request to the shell's Plot service; the parsed reply (null for 204).
  plot<T = unknown>(method: string, path: string, body?: unknown): Promise<T>;
  // Saves a screenshot of the window as <file>/<state>.png among the test artifacts.
  shot(state: string): Promise<void>;
}

export interface JourneyOptions {
  file: string;
  drawings: string[];
  // "vkplot" (default): VKPLOT in the drawing opens its page; "console": the user picks the
  // client on the home page and lands on its console of destinations.
  arrive?: "vkplot" | "console";
  // Runs once the Plot service answers and before the CAD program connects (stored settings).
  beforeCad?: (plot: Journey["plot"]) => Promise<void>;
  // Runs once the CAD program started, before its drawing is waited for: what the user does
  // there first (a CAD program started with no `drawings` has the user open one).
  inCad?: (host: CadHostProcess) => Promise<void>;
}

export async function openShellOnCad(world: ShellDisplay, options: JourneyOptions): Promise<Journey> {
  const shell = requiredEnv("PELVAR_TEST_SHELL_BIN");
  const session = await world.driver.newSession(shell, ["--automation"]);
  const shot = async (state: string) => {
    saveArtifact(options.file, `${state}.png`, await screenshotNow(session));
  };
  let host: CadHostProcess | undefined;
  try {
    await waitFor("the main window's webview", () => switchToWindow(session, "main").then(() => true), 30_000);
    await session.waitForScript("the start-up to pass", "return document.getElementById('startup-overlay') ? null : true", 90_000);
    const origin = await waitForPlotOrigin(world.root.home);
    const plot = async <T>(method: string, path: string, body?: unknown): Promise<T> => {
      const reply = await fetch(`${origin}${path}`, {
        method,
        headers: body === undefined ? {} : { "Content-Type": "application/json" },
        body: body === undefined ? undefined : typeof body === "string" ? body : JSON.stringify(body),
      });
      if (!reply.ok) throw new Error(`${method} ${path}: ${reply.status} ${await reply.text()}`);
      return (reply.status === 204 ? null : await reply.json()) as T;
    };
    await options.beforeCad?.(plot);

    await recordEvents(session, ["shell-launch-intent"]);
    host = startCadHost(requiredEnv("PELVAR_TEST_CADHOST_BIN"), requiredEnv("PELVAR_TEST_PLUGIN_BUNDLE"), world.root.root, world.root.env, options.drawings);
    await options.inCad?.(host);
    const client = await waitForReadyClient(origin, host, 30_000);
    if (options.arrive === "console") {
      // The user picks the drawing's client on the home page, which opens its console.
      const card = `[data-client-id="${client.clientId}"][data-document-ready="true"]`;
      // Clicked once nothing covers it: on a loaded machine the start-up overlay leaves late.
      await session.waitForScript(
        "the client on the home page, uncovered",
        `const el = document.querySelector('${card}');
         if (!el || document.getElementById('startup-overlay')) return null;
         const r = el.getBoundingClientRect();
         const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
         return hit && el.contains(hit) ? true : null;`,
        30_000,
      );
      await session.click(card);
    } else {
      await host.control("type", { text: "VKPLOT" });
      await waitForEvent(session, "the client's launch intent", (e) => e.event === "shell-launch-intent" && e.payload.clientId === client.clientId, 30_000);
    }
    await session.waitForScript(
      "the main view",
      `return document.querySelector('[data-view="main"]') && !document.getElementById('startup-overlay') ? true : null`,
      30_000,
    );
    await watchToasts(session);
    return { session, origin, host, clientId: client.clientId, plot, shot };
  } catch (failure) {
    await shot("start-failure").catch(() => undefined);
    saveArtifact(options.file, "driver.log", world.driver.output());
    if (host) {
      saveArtifact(options.file, "cad-host.log", host.process.output());
      await host.process.stop();
    }
    await session.delete().catch(() => undefined);
    throw failure;
  }
}

// The page records every notice it shows from the start of a journey, and a wait takes the
// first recorded one with its text (see the recorder shared with the browser tier).
const WATCH_TOASTS = `(${recordToasts.toString()})();`;

export async function watchToasts(session: Session): Promise<void> {
  await session.execute(`${WATCH_TOASTS} return null;`);
}

/** A page script: true once a notice containing `text` was shown (taking it), else null. */
export const takeToastScript = (text: string) => `${WATCH_TOASTS} return (${takeToast.toString()})(${JSON.stringify({ literal: text })}) || null;`;

// Waits for a toast that contains the text.
export async function waitForToast(session: Session, text: string, timeoutMs = 20_000): Promise<void> {
  await session.waitForScript(`the toast "${text}"`, takeToastScript(text), timeoutMs);
}
