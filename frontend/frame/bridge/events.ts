// Shell events by name, with their payloads. Areas add their own by declaration merging.
import type { ShellLaunchIntent } from "./commands";

export interface ShellEvents {
  "shell-launch-intent": ShellLaunchIntent;
  "main-window-closed": null;
  "main-window-reopened": ShellLaunchIntent;
}
