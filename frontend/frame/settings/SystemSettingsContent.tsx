import { useEffect, useRef } from "react";

import { useAppUIStore } from "../appearance/appUIStore";
import { NamingRulesLibraryPage } from "../../naming/ui";
import { AppearanceSettingsPage } from "./AppearanceSettingsPage";
import { appLog } from "./appLog";
import { PrintSettingsPage } from "./PrintSettingsPage";
import { useSystemSettingsContext } from "./settingsContext";
import { settingsLocale, settingsT } from "./settingsTexts";
import styles from "./settings.module.css";

export { SystemSettingsProvider } from "./SystemSettingsProvider";
export { SystemSettingsContext, useSystemSettingsContext, type SystemSettingsValue, type SystemSettingsContextValue } from "./settingsContext";

const SCOPE = "SystemSettings/index";
const log = (message: string, detail?: object) =>
  appLog({ message, scope: SCOPE, detailJson: detail ? JSON.stringify(detail) : undefined });

const TABS = [
  { id: "print", label: "tabPrintSettings" },
  { id: "rules", label: "tabNamingRules" },
  { id: "appearance", label: "tabAppearance" },
] as const;

function ActivePage({ tab }: { tab: string }) {
  if (tab === "print") return <PrintSettingsPage />;
  if (tab === "rules") return <NamingRulesLibraryPage />;
  if (tab === "appearance") return <AppearanceSettingsPage />;
  return null;
}

/** The settings page: its header, the tab bar and the page of the active tab. */
export function SystemSettingsContent() {
  const { activeSettingsSubTab, setActiveSettingsSubTab, lang } = useSystemSettingsContext();
  const storeLang = useAppUIStore((s) => s.locale);
  const t = settingsT(lang);
  const tab = activeSettingsSubTab;

  log("SystemSettingsContent function entered");
  log("useAppUIStore(lang) selector resolved", { lang: storeLang });
  log("mainI18n resolved", { safeLang: settingsLocale(lang) });
  log("Rendering active settings tab", { activeSettingsSubTab: tab });

  useEffect(() => {
    log("SystemSettingsContent mounted", { activeSettingsSubTab: tab });
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only the first tab is announced as mounted
  }, []);
  const lastTab = useRef(tab);
  useEffect(() => {
    if (lastTab.current === tab) return;
    lastTab.current = tab;
    log("Active settings sub tab changed", { activeSettingsSubTab: tab });
  }, [tab]);

  return (
    <section className={styles.page} aria-labelledby="settings-title">
      <header className={styles.header}>
        <h1 id="settings-title" className={styles.title}>
          {t("settingsTitle")}
        </h1>
        <p className={styles.description}>{t("settingsDesc")}</p>
      </header>
      <div role="tablist" aria-label={t("settingsTitle")} className={styles.tabs}>
        {TABS.map(({ id, label }) => (
          <button
            key={id}
            type="button"
            role="tab"
            id={`settings-tab-${id}`}
            aria-selected={tab === id}
            aria-controls="settings-tab-panel"
            data-active={tab === id || undefined}
            tabIndex={tab === id ? 0 : -1}
            className={styles.tab}
            onClick={() => {
              log("Settings sub tab clicked", { nextTab: id });
              setActiveSettingsSubTab(id);
            }}
            onKeyDown={(e) => {
              const step = e.key === "ArrowRight" ? 1 : e.key === "ArrowLeft" ? -1 : 0;
              if (step === 0) return;
              e.preventDefault();
              const at = TABS.findIndex((x) => x.id === id);
              const next = TABS[(at + step + TABS.length) % TABS.length]!;
              log("Settings sub tab clicked", { nextTab: next.id });
              setActiveSettingsSubTab(next.id);
              document.getElementById(`settings-tab-${next.id}`)?.focus();
            }}
          >
            {t(label)}
          </button>
        ))}
      </div>
      <div
        id="settings-tab-panel"
        role="tabpanel"
        aria-labelledby={TABS.some((x) => x.id === tab) ? `settings-tab-${tab}` : undefined}
        className={styles.panel}
        data-settings-page={tab}
      >
        <ActivePage tab={tab} />
      </div>
    </section>
  );
}
