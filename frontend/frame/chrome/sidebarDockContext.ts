import { createRequiredContext } from "../lib/requiredContext";
import type { MainWindowState } from "../../workspace";

/** What the dock and the popovers it holds read of the main-window state. */
export const sidebarDockKeys = [
  "activeTab", "switchMainRoute", "triggerToast", "currentUser", "setCurrentUser", "refreshAccount", "showCadPopover",
  "setShowCadPopover", "showHelpPopover", "setShowHelpPopover", "showNotificationPopover", "setShowNotificationPopover",
  "showUserPopover", "setShowUserPopover", "setShowLoginBlocker", "setShowAboutModal",
] as const satisfies readonly (keyof MainWindowState)[];

export type SidebarDockValue = Pick<MainWindowState, (typeof sidebarDockKeys)[number]>;

const dock = createRequiredContext<SidebarDockValue>("SidebarDockProvider", "SidebarDock must be used within SidebarDockProvider");
export const SidebarDockProvider = dock.Provider;
export const useSidebarDock = dock.useRequired;
