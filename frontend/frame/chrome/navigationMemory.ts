// The navigation record kept in local storage: the recently visited destinations and the
// last print mode of the model pages. Pure: the stored text is an argument.
import type { PrintMode } from "../routeTable";

export interface NavigationPreferences {
  version: 2;
  /** Destination ids, newest first, at most four. */
  recentTabs: string[];
  lastModelPrintMode: PrintMode;
}

export const MAX_RECENT_TABS = 4;

/** The home page's destinations, in their order. */
export const workspaceDestinations = [
  "model_current",
  "model_batch",
  "sheetset",
  "history",
  "settings_print",
  "settings_rules",
  "settings_appearance",
] as const;

export type WorkspaceDestination = (typeof workspaceDestinations)[number];

export function isWorkspaceDestination(value: unknown): value is WorkspaceDestination {
  return typeof value === "string" && (workspaceDestinations as readonly string[]).includes(value);
}

export function defaultNavigationPreferences(): NavigationPreferences {
  return { version: 2, recentTabs: [], lastModelPrintMode: "batch" };
}

/** A destination id stays; older tab names become their destination; anything else is dropped. */
export function migrateDestination(value: unknown, lastModelPrintMode: PrintMode): WorkspaceDestination | null {
  if (isWorkspaceDestination(value)) return value;
  if (value === "model") return lastModelPrintMode === "single" ? "model_batch" : "model_current";
  if (value === "settings") return "settings_print";
  return null;
}

export function sanitizeNavigationPreferences(value: unknown): NavigationPreferences {
  if (!value || typeof value !== "object" || Array.isArray(value)) return defaultNavigationPreferences();
  const record = value as Record<string, unknown>;
  const lastModelPrintMode: PrintMode = record.lastModelPrintMode === "single" ? "single" : "batch";
  const recent = Array.isArray(record.recentTabs)
    ? record.recentTabs.map((t) => migrateDestination(t, lastModelPrintMode)).filter((t): t is WorkspaceDestination => t !== null)
    : [];
  return { version: 2, recentTabs: [...new Set(recent)].slice(0, MAX_RECENT_TABS), lastModelPrintMode };
}

/** Reads a stored record; absent, unreadable or broken text gives the defaults. */
export function parseNavigationPreferences(text: string | null): NavigationPreferences {
  if (!text) return defaultNavigationPreferences();
  try {
    return sanitizeNavigationPreferences(JSON.parse(text));
  } catch {
    return defaultNavigationPreferences();
  }
}

export function serializeNavigationPreferences(record: NavigationPreferences): string {
  return JSON.stringify(sanitizeNavigationPreferences(record));
}

/** The destination first, then the earlier ones without it, at most four. */
export function recordRecentDestination(record: NavigationPreferences, destination: string): NavigationPreferences {
  return {
    ...record,
    recentTabs: [destination, ...record.recentTabs.filter((t) => t !== destination)].slice(0, MAX_RECENT_TABS),
  };
}

/** The destination a page is: model with its print mode, settings with its page, else the tab. */
export function destinationOf(tab: string, printMode: PrintMode, settingsSubTab: string): string | null {
  if (tab === "console") return null;
  if (tab === "model") return printMode === "single" ? "model_batch" : "model_current";
  if (tab === "settings") return `settings_${settingsSubTab}`;
  return tab;
}
