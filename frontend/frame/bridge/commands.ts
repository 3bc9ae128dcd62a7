// Shell commands by name, with their arguments and results. Areas add their own commands
// in their shellCommands.ts by merging into this interface.

export type LaunchTarget = "home" | "client";
export type LaunchRoute = "sheetset" | "settings" | "model-batch" | "model-current";
export type LaunchSource = "startup" | "second-instance" | "deep-link" | "dock" | "tray" | "browser";

/** Which screen the front end shows; published by the shell, "browser" outside it. */
export interface ShellLaunchIntent {
  revision: number;
  target: LaunchTarget;
  clientId: string | null;
  clientName: string | null;
  route: LaunchRoute | string | null;
  source: LaunchSource | string;
}

export interface BootPreferences {
  locale: string;
  hasStoredLocale: boolean;
  canMigrateFromSqlite: boolean;
}

type NoArgs = undefined;

export interface ShellCommands {
  get_launch_intent: { args: NoArgs; result: ShellLaunchIntent };
  present_launch_intent: { args: { revision: number }; result: null };
  show_update_window: { args: NoArgs; result: null };
  get_boot_preferences: { args: NoArgs; result: BootPreferences };
  save_boot_locale: { args: { locale: string }; result: null };
  open_product_website: { args: NoArgs; result: null };
  open_product_support_email: { args: NoArgs; result: null };
  classify_dropped_paths: { args: { paths: string[] }; result: Array<{ path: string; kind: "file" | "directory" }> };
  open_output_directory: { args: { path: string }; result: null };
}
