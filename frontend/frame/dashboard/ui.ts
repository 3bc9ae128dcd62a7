// The home screen before the main window, for the application root.
export { DashboardControlCenter, DashboardControlCenterProvider, type DashboardControlCenterValue } from "./DashboardControlCenter";
