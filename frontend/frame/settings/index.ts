// The settings screen's context, which the pages of other areas it hosts read. Its components are in ui.ts.
export { SystemSettingsContext, useSystemSettingsContext, type SystemSettingsValue, type SystemSettingsContextValue } from "./settingsContext";
