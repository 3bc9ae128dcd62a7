// The settings screen, for the page switcher.
export { SystemSettingsContent } from "./SystemSettingsContent";
export { SystemSettingsProvider } from "./SystemSettingsProvider";
