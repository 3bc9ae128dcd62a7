// The chrome's surface for other parts: the dock's context, client labels, window controls,
// shortcuts and navigation memory. Its components are in ui.ts.
export { SidebarDockProvider, sidebarDockKeys, useSidebarDock, type SidebarDockValue } from "./sidebarDockContext";
export { clientDisplayName, clientIdentityLabel, clientProcessLabel } from "./clientLabels";
export { detectWindowStyle, toggleAlwaysOnTop, useWindowControls, windowStyleOf, type WindowControlsState, type WindowStyle } from "./useWindowControls";
export { altToast, decideShortcut, deleteToast, isTextField, type AltTab, type KeyFields, type ShortcutAction, type ShortcutSummary } from "./shortcuts";
export * from "./navigationMemory";
export { headerTexts, shortcutTexts, type HeaderTextKey } from "./texts";
