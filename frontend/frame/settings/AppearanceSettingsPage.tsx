import { useCallback } from "react";

import { useAppearanceSettings } from "../appearance/useAppearanceSettings";
import type { LocaleCode } from "../messages/locale";
import type { ThemeMode } from "../appearance/theme";
import { Select } from "../widgets/Select";
import { useSystemSettingsContext } from "./settingsContext";
import styles from "./settingsPages.module.css";

/** Interface language and theme, each applied and saved at once. */
export function AppearanceSettingsPage() {
  const { triggerToast } = useSystemSettingsContext();
  const notify = useCallback((type: string, message: string) => triggerToast(type, message), [triggerToast]);
  const { locale, themeMode, t, changeLanguage, changeTheme, languageOptions, themeOptions } = useAppearanceSettings(notify);

  return (
    <div className={styles.form}>
      <header className={styles.pageHeader}>
        <h2 className={styles.pageTitle}>{t("appearance.pageTitle")}</h2>
        <p className={styles.pageDescription}>{t("appearance.pageDescription")}</p>
      </header>
      <div className={styles.card}>
        <div className={styles.row}>
          <div className={styles.rowText}>
            <div className={styles.rowTitle}>{t("appearance.languageTitle")}</div>
            <div className={styles.rowDescription}>{t("appearance.languageDescription")}</div>
          </div>
          <Select<LocaleCode>
            className={styles.rowSelect}
            ariaLabel={t("appearance.languageLabel")}
            value={locale}
            options={languageOptions}
            onChange={(code) => void changeLanguage(code)}
          />
        </div>
        <div className={styles.row}>
          <div className={styles.rowText}>
            <div className={styles.rowTitle}>{t("appearance.themeTitle")}</div>
            <div className={styles.rowDescription}>{t("appearance.themeDescription")}</div>
          </div>
          <Select<ThemeMode>
            className={styles.rowSelect}
            ariaLabel={t("appearance.themeLabel")}
            value={themeMode}
            options={themeOptions}
            onChange={changeTheme}
          />
        </div>
      </div>
    </div>
  );
}
