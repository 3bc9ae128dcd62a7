// The pure rules of taking launch intents.
import type { ShellLaunchIntent } from "./bridge/commands";

/** The intent a page outside the shell prepares for itself. */
export const BROWSER_HOME_INTENT: ShellLaunchIntent = {
  revision: 0,
  target: "home",
  clientId: null,
  clientName: null,
  route: null,
  source: "browser",
};

/** Intents are ordered by revision; retry (force) prepares the same revision again. */
export function shouldPrepare(intent: ShellLaunchIntent, lastRevision: number, force: boolean): boolean {
  if (force) return true;
  return typeof intent?.revision === "number" && intent.revision > lastRevision;
}

/** The CAD client an intent leads to, or null when it leads to the diagnostics view. */
export function intentClientId(intent: ShellLaunchIntent): string | null {
  return intent.target === "client" && typeof intent.clientId === "string" && intent.clientId !== ""
    ? intent.clientId
    : null;
}
