import { useCallback, useMemo } from "react";

import { supportedLocales, type LocaleCode } from "../messages/locale";
import { translate, useTranslation } from "../messages/translate";
import { preferencesService } from "../../plot/preferences";
import { useAppUIStore, type ToastType } from "./appUIStore";
import { persistLocale } from "./bootLocale";
import type { ThemeMode } from "./theme";

export type AppearanceNotify = (type: ToastType, message: string) => void;

/** Language and theme as the settings page and the appearance popover change them. */
export function useAppearanceSettings(notify: AppearanceNotify) {
  const locale = useAppUIStore((s) => s.locale);
  const themeMode = useAppUIStore((s) => s.themeMode);
  const { t } = useTranslation();

  const changeLanguage = useCallback(
    async (code: LocaleCode) => {
      useAppUIStore.getState().setLocale(code);
      const chosen = useAppUIStore.getState().locale;
      try {
        await persistLocale(chosen);
        notify("success", translate(chosen, "common", "appearance.saved"));
      } catch {
        notify("warning", translate(chosen, "common", "startup.preferenceSaveFailed"));
      }
    },
    [notify],
  );

  const changeTheme = useCallback(
    (mode: ThemeMode) => {
      useAppUIStore.getState().setThemeMode(mode);
      const stored = useAppUIStore.getState().themeMode;
      preferencesService.setUserPref("ui_theme", stored).catch(() => {});
      notify("success", translate(useAppUIStore.getState().locale, "common", "appearance.saved"));
    },
    [notify],
  );

  const languageOptions = useMemo(
    () => supportedLocales.map((l) => ({ value: l.code, label: t(l.labelKey) })),
    [t],
  );
  const themeOptions = useMemo(
    () => [
      { value: "system" as const, label: t("appearance.themeSystem") },
      { value: "light" as const, label: t("appearance.themeLight") },
      { value: "dark" as const, label: t("appearance.themeDark") },
    ],
    [t],
  );

  return { locale, themeMode, t, changeLanguage, changeTheme, languageOptions, themeOptions };
}
