// The Plot service's user preferences.
import { getJson, getText, postJson, putJson } from "./http";

export interface UserPrefs {
  printer?: string;
  paper?: string;
  style?: string;
  saveDir: string;
  outputMode: string;
  language: string;
  themeMode: string;
}

function firstText(...values: unknown[]): string {
  for (const v of values) if (typeof v === "string" && v !== "") return v;
  return "";
}

/** The keys of a preferences reply for the console; values of "__" keys never appear. */
export function describePrefsForLog(raw: unknown): string {
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) return typeof raw;
  return Object.keys(raw).join(", ");
}

export type PrintDefaults = Partial<Pick<UserPrefs, "printer" | "paper" | "style" | "saveDir" | "outputMode">>;

export const preferencesService = {
  async getUserPrefs(signal?: AbortSignal): Promise<UserPrefs> {
    const raw = await getJson<Record<string, unknown>>("/api/userprefs", signal);
    // Only the keys: values may hold personal data, and "__" keys hold secrets.
    console.info("[preferencesService] getUserPrefs keys:", describePrefsForLog(raw));
    const r = raw && typeof raw === "object" ? raw : {};
    return {
      printer: r.printer as string | undefined,
      paper: r.paper as string | undefined,
      style: r.style as string | undefined,
      saveDir: firstText(r.save_dir, r.saveDir),
      outputMode: firstText(r.output_mode, r.outputMode),
      language: firstText(r.language, r.ui_language),
      themeMode: firstText(r.themeMode, r.ui_theme),
    };
  },
  async setUserPref(key: string, value: unknown, signal?: AbortSignal): Promise<void> {
    await putJson(`/api/userprefs/${encodeURIComponent(key)}`, { value }, signal);
  },
  saveUserPrefsBatch(prefs: PrintDefaults, signal?: AbortSignal): Promise<unknown> {
    return postJson("/api/userprefs/batch", prefs, signal);
  },
  async getUserPref(key: string, signal?: AbortSignal): Promise<string> {
    return (await getText(`/api/userprefs/${encodeURIComponent(key)}`, signal)).trim();
  },
  async saveLastLoginEmail(email: string, signal?: AbortSignal): Promise<void> {
    await preferencesService.setUserPref("last_login_email", email.trim().toLowerCase(), signal);
  },
};
