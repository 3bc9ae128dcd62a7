// The shell commands and window events of the update feature. Only updater/ calls them.
import type { ChannelHandle } from "../frame/bridge/bridge";

/** The running build (`get_build_info`). */
export interface BuildInfo {
  version: string;
  builtAt: string;
  updateBaseUrl: string;
  target: string;
  arch: string;
}

/** The release summary shared by the notice and the updater window. */
export interface UpdateSummary {
  currentVersion: string | null;
  remoteVersion: string | null;
  notes: string | null;
  publishedAt: string | null;
  target: string;
  updateBaseUrl: string;
}

/** What `update_check` answers when an update is offered. */
export interface UpdateCheckMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: unknown;
}

export type UpdateDownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } };

export interface UpdatePreferenceChange {
  summary: UpdateSummary;
  ignored: boolean;
}

declare module "../frame/bridge/commands" {
  interface ShellCommands {
    get_build_info: { args: undefined; result: BuildInfo };
    update_get_summary: { args: undefined; result: UpdateSummary };
    update_check: { args: undefined; result: UpdateCheckMetadata | null };
    update_download_cancelable: { args: { updateRid: number; onEvent: ChannelHandle }; result: null };
    update_cancel_download: { args: undefined; result: null };
    update_prepare_install: { args: undefined; result: null };
    update_install_downloaded: { args: { updateRid: number }; result: null };
    update_install_failed: { args: undefined; result: null };
    update_restart: { args: undefined; result: null };
  }
}

declare module "../frame/bridge/events" {
  interface ShellEvents {
    "update-check-requested": null;
    "update-notice-preference-changed": UpdatePreferenceChange;
    "update-notice-summary-checked": UpdateSummary;
  }
}

export const PREFERENCE_CHANGED = "update-notice-preference-changed";
export const SUMMARY_CHECKED = "update-notice-summary-checked";
