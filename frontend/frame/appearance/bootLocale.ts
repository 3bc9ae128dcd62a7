// Settling the interface language between the shell's boot-preferences file and the Plot
// service's stored "ui_language".
import { invoke } from "../bridge/bridge";
import type { BootPreferences } from "../bridge/commands";
import { isSupportedLocale, type LocaleCode } from "../messages/locale";
import { preferencesService, type UserPrefs } from "../../plot/preferences";

export const defaultBootPreferences: BootPreferences = {
  locale: "en-US",
  hasStoredLocale: false,
  canMigrateFromSqlite: false,
};

/** Plot preference reads and writes, replaceable in tests. */
export interface PlotPrefsPort {
  getUserPrefs(): Promise<Pick<UserPrefs, "language" | "themeMode">>;
  setUserPref(key: string, value: unknown): Promise<void>;
}

const plotPrefs: PlotPrefsPort = {
  getUserPrefs: () => preferencesService.getUserPrefs(),
  setUserPref: (key, value) => preferencesService.setUserPref(key, value),
};

export async function loadBootPreferences(): Promise<BootPreferences> {
  try {
    const prefs = await invoke("get_boot_preferences");
    return prefs && isSupportedLocale(prefs.locale) ? prefs : { ...defaultBootPreferences };
  } catch {
    return { ...defaultBootPreferences };
  }
}

export async function saveBootLocaleToShell(locale: LocaleCode): Promise<void> {
  await invoke("save_boot_locale", { locale });
}

export function resolveBootLocale(boot: BootPreferences, plotLanguage: unknown): LocaleCode {
  if (boot.hasStoredLocale) return boot.locale as LocaleCode;
  if (boot.canMigrateFromSqlite && isSupportedLocale(plotLanguage)) return plotLanguage as LocaleCode;
  return "en-US";
}

export async function reconcileBootLocale(
  boot: BootPreferences,
  prefs: PlotPrefsPort = plotPrefs,
): Promise<{ locale: LocaleCode; localSaved: boolean }> {
  let language: string | undefined;
  try {
    language = (await prefs.getUserPrefs()).language || undefined;
  } catch {
    language = undefined;
  }
  const locale = resolveBootLocale(boot, language);
  let localSaved = true;
  if (!boot.hasStoredLocale) {
    try {
      await saveBootLocaleToShell(locale);
    } catch {
      localSaved = false;
    }
  }
  if (language !== locale) {
    try {
      await prefs.setUserPref("ui_language", locale);
    } catch {
      // The Plot copy is a convenience; the shell's file is what counts.
    }
  }
  return { locale, localSaved };
}

export async function persistLocale(
  locale: LocaleCode,
  prefs: PlotPrefsPort = plotPrefs,
): Promise<{ sqliteSaved: boolean }> {
  await saveBootLocaleToShell(locale);
  try {
    await prefs.setUserPref("ui_language", locale);
    return { sqliteSaved: true };
  } catch {
    return { sqliteSaved: false };
  }
}
