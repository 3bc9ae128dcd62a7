// How a client intent's route picks the first page of the main view.
export type MainTab = "console" | "model" | "sheetset" | "settings" | "history";
export type PrintMode = "batch" | "single";
export type SettingsSubTab = "print" | null;

export interface RouteTabs {
  activeTab: MainTab;
  settingsSubTab: SettingsSubTab;
  printMode: PrintMode;
}

const ROUTES: Record<string, RouteTabs> = {
  "model-current": { activeTab: "model", settingsSubTab: null, printMode: "batch" },
  "model-batch": { activeTab: "model", settingsSubTab: null, printMode: "single" },
  sheetset: { activeTab: "sheetset", settingsSubTab: null, printMode: "batch" },
  settings: { activeTab: "settings", settingsSubTab: "print", printMode: "batch" },
};

const HOME: RouteTabs = { activeTab: "console", settingsSubTab: null, printMode: "batch" };

export function routeTabs(route: string | null | undefined): RouteTabs {
  return (route && Object.prototype.hasOwnProperty.call(ROUTES, route) ? ROUTES[route] : undefined) ?? HOME;
}
