import { BookOpen, Clock, Files, History, Languages, LayoutGrid, SlidersHorizontal } from "lucide-react";
import type { ReactNode } from "react";

import { useTranslation } from "../messages/translate";
import type { MessageKey } from "../messages/registry";
import { ModelPrintIcon, SheetSetPrintIcon } from "../widgets/FileTypeIcons";
import { useMainWindowPick } from "../../workspace";
import { isWorkspaceDestination, workspaceDestinations, type WorkspaceDestination } from "./navigationMemory";
import styles from "./ClientConsole.module.css";

const ICONS: Record<WorkspaceDestination, (size: number) => ReactNode> = {
  model_current: (n) => <ModelPrintIcon size={n} />,
  model_batch: (n) => <Files size={n} strokeWidth={1.75} aria-hidden />,
  sheetset: (n) => <SheetSetPrintIcon size={n} />,
  history: (n) => <History size={n} strokeWidth={1.75} aria-hidden />,
  settings_print: (n) => <SlidersHorizontal size={n} strokeWidth={1.75} aria-hidden />,
  settings_rules: (n) => <BookOpen size={n} strokeWidth={1.75} aria-hidden />,
  settings_appearance: (n) => <Languages size={n} strokeWidth={1.75} aria-hidden />,
};

const routeKey = (id: WorkspaceDestination, part: "title" | "description") => `clientConsole.routes.${id}.${part}` as MessageKey;

const consoleKeys = ["navigationPreferences", "openCurrentDocumentAndRecognize", "openWorkspaceDestination"] as const;

/** The home page: recently visited destinations and every destination as a card. */
export function ClientConsole() {
  const state = useMainWindowPick(consoleKeys);
  const { t } = useTranslation();
  const recent = state.navigationPreferences.recentTabs.filter(isWorkspaceDestination);
  const open = (id: WorkspaceDestination) =>
    id === "model_current" ? state.openCurrentDocumentAndRecognize() : state.openWorkspaceDestination(id);

  return (
    <section className={styles.page} aria-labelledby="client-console-title">
      <header className={styles.header}>
        <h1 id="client-console-title" className={styles.title}>
          {t("clientConsole.title")}
        </h1>
        <p className={styles.description}>{t("clientConsole.description")}</p>
      </header>
      <h2 className={styles.sectionTitle}>
        <Clock size={16} strokeWidth={1.75} aria-hidden />
        {t("clientConsole.recent")}
      </h2>
      {recent.length === 0 ? (
        <p className={styles.empty}>{t("clientConsole.recentEmpty")}</p>
      ) : (
        <div className={styles.chips}>
          {recent.map((id) => (
            <button key={id} type="button" className={styles.chip} onClick={() => open(id)}>
              {ICONS[id](14)}
              <span>{t(routeKey(id, "title"))}</span>
            </button>
          ))}
        </div>
      )}
      <h2 className={styles.sectionTitle}>
        <LayoutGrid size={16} strokeWidth={1.75} aria-hidden />
        {t("clientConsole.quickNavigation")}
      </h2>
      <div className={styles.grid}>
        {workspaceDestinations.map((id) => (
          <button key={id} type="button" className={styles.card} data-destination={id} onClick={() => open(id)}>
            <span className={styles.tile}>{ICONS[id](20)}</span>
            <span className={styles.cardText}>
              <span className={styles.cardTitle}>{t(routeKey(id, "title"))}</span>
              <span className={styles.cardDescription}>{t(routeKey(id, "description"))}</span>
            </span>
          </button>
        ))}
      </div>
    </section>
  );
}
