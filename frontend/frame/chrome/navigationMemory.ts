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

export function defaultNavigationPreferences(): NavigationPreferences {
  return { version: 2, recentTabs: [], lastModelPrintMode: "batch" };
}

/** Reads a stored record; anything unreadable or of another version gives the defaults. */
export function parseNavigationPreferences(text: string | null): NavigationPreferences {
  if (!text) return defaultNavigationPreferences();
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return defaultNavigationPreferences();
  }
  if (!value || typeof value !== "object") return defaultNavigationPreferences();
  const record = value as Record<string, unknown>;
  if (record.version !== 2) return defaultNavigationPreferences();
  const recent = Array.isArray(record.recentTabs)
    ? record.recentTabs.filter((t): t is string => typeof t === "string" && t !== "")
    : [];
  return {
    version: 2,
    recentTabs: [...new Set(recent)].slice(0, MAX_RECENT_TABS),
    lastModelPrintMode: record.lastModelPrintMode === "single" ? "single" : "batch",
  };
}
