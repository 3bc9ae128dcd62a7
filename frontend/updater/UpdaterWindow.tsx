import type { BootPreferences } from "../frame/bridge/commands";

export interface UpdaterWindowProps {
  initialBootPreferences: BootPreferences;
}

/** The updater window's content; its screens come with the update feature. */
export function UpdaterWindow(_props: UpdaterWindowProps) {
  return <main id="updater-window" data-window="updater" />;
}
