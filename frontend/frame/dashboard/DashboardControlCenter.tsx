import { ChevronDown, ChevronRight, CircleAlert, CircleCheck, RefreshCw, Terminal } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";

import { AppearancePopover } from "../appearance/AppearancePopover";
import { clientDisplayName, clientProcessLabel, useWindowControls } from "../chrome";
import { TitleBar } from "../chrome/ui";
import { createRequiredContext } from "../lib/requiredContext";
import { errorText } from "../lib/errorText";
import { useMountedRef } from "../lib/staleness";
import { localText } from "../messages/local";
import { localeFromShortCode } from "../messages/locale";
import { translate } from "../messages/translate";
import type { MessageKey } from "../messages/registry";
import type { MessageValues } from "../messages/translate";
import { IconButton, Button } from "../widgets/Button";
import { Spinner } from "../widgets/Spinner";
import { toastTone } from "../widgets/Toast";
import { usePlotRuntimeStore } from "../../plot/runtimeStore";
import type { CadClientInfo } from "../../plot/types";
import type { MainTab, PrintMode, SettingsSubTab } from "../routeTable";
import { formatUptime, logStamp, uptimeSeconds } from "./dashboardClock";
import { dashboardTexts } from "./texts";
import styles from "./DashboardControlCenter.module.css";

export interface DashboardControlCenterValue {
  /** Short language code: "zh", "zht" or "en". */
  lang: string;
  setLang(shortCode: string): void;
  isDarkMode: boolean;
  onSuccess(tab?: MainTab, settingsSubTab?: SettingsSubTab, printMode?: PrintMode, clientId?: string): void;
}

const dashboard = createRequiredContext<DashboardControlCenterValue>(
  "DashboardControlCenterProvider",
  "DashboardControlCenter must be used within DashboardControlCenterProvider",
);

export const DashboardControlCenterProvider = dashboard.Provider;
export const useDashboardControlCenter = dashboard.useRequired;

export type LogLevel = "info" | "warn" | "success" | "socket";
interface LogEntry {
  id: number;
  time: string;
  level: LogLevel;
  msg: string;
}
interface Notice {
  type: string;
  msg: string;
}

const NOTICE_MS = 3000;
const LEVEL_KEY: Record<LogLevel, MessageKey> = {
  info: "runtimeLog.levelInfo",
  warn: "runtimeLog.levelWarn",
  success: "runtimeLog.levelSuccess",
  socket: "runtimeLog.levelSocket",
};

const enterable = (c: CadClientInfo) => c.connected === true && c.documentReady === true;

/** The diagnostics view: the Plot service's state, the connected CAD clients and a live log. */
export function DashboardControlCenter() {
  const { lang, onSuccess } = useDashboardControlCenter();
  const locale = localeFromShortCode(lang);
  const t = useCallback((key: MessageKey, values?: MessageValues) => translate(locale, "common", key, values), [locale]);
  const local = (key: keyof typeof dashboardTexts) => localText(dashboardTexts, key, lang);
  const windowCtrl = useWindowControls();
  const mounted = useMountedRef();

  const clients = usePlotRuntimeStore((s) => s.clients);
  const runtime = usePlotRuntimeStore((s) => s.runtime);
  const phase = usePlotRuntimeStore((s) => s.phase);
  const online = phase === "online";

  const [now, setNow] = useState(() => new Date());
  const [scanning, setScanning] = useState(true);
  const [scanned, setScanned] = useState(false);
  const [logCollapsed, setLogCollapsed] = useState(false);
  const [logEntries, setLogEntries] = useState<LogEntry[]>([]);
  const [notice, setNotice] = useState<Notice | null>(null);
  const nextId = useRef(0);
  const logRef = useRef<HTMLDivElement | null>(null);

  const log = useCallback((level: LogLevel, msg: string) => {
    if (!mounted.current) return;
    setLogEntries((entries) => [...entries, { id: nextId.current++, time: logStamp(new Date()), level, msg }]);
  }, [mounted]);

  // By design a notice's timer is never cancelled: an earlier timer may clear a later notice.
  const showNotice = useCallback((type: string, msg: string) => {
    setNotice({ type, msg });
    setTimeout(() => {
      if (mounted.current) setNotice(null);
    }, NOTICE_MS);
  }, [mounted]);

  // Start once: make sure the Plot service runs.
  useEffect(() => {
    let live = true;
    void (async () => {
      try {
        const store = usePlotRuntimeStore.getState();
        if (store.phase !== "online") await store.ensurePlot();
        if (live) log("success", t("runtimeLog.ready"));
      } catch (e) {
        if (live) log("warn", t("runtimeLog.startFailed", { detail: errorText(e) }));
      }
    })();
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the Plot service is started once per visit; the texts only word the outcome
  }, []);

  useEffect(() => {
    const id = setInterval(() => setNow(new Date()), 1000);
    return () => clearInterval(id);
  }, []);

  useEffect(() => {
    if (phase !== "starting") {
      setScanning(false);
      setScanned(true);
    }
  }, [clients, runtime, phase]);

  // An empty log has nothing to scroll to: reading its height would lay out the whole view
  // during the first commit, before the start-up asks the shell to show the window.
  useLayoutEffect(() => {
    const el = logRef.current;
    if (el && logEntries.length > 0) el.scrollTop = el.scrollHeight;
  }, [logEntries]);

  const refresh = async () => {
    setScanning(true);
    log("info", t("runtimeLog.queryClients"));
    try {
      await usePlotRuntimeStore.getState().refreshClients();
      const n = usePlotRuntimeStore.getState().clients.length;
      if (n > 0) log("success", t("runtimeLog.clientsFound", { count: n }));
      else log("info", t("runtimeLog.noClients"));
    } catch (e) {
      log("warn", t("runtimeLog.queryFailed", { detail: errorText(e) }));
    } finally {
      if (mounted.current) {
        setScanning(false);
        setScanned(true);
      }
    }
  };

  const enter = (c: CadClientInfo) => {
    if (!enterable(c)) {
      showNotice("warning", t("cad.openDrawingFirst"));
      return;
    }
    log("info", t("runtimeLog.enterWorkspace", { name: c.clientName }));
    onSuccess("console", null, undefined, c.clientId);
  };

  const uptime = formatUptime(uptimeSeconds(now.getTime(), runtime?.startedAt));
  const connectedCount = clients.filter((c) => c.connected === true).length;
  const noticeTone = notice ? toastTone(notice.type) : "success";

  return (
    <div className={styles.view} id="diagnostics-dashboard" data-plot-phase={phase}>
      <TitleBar
        windowStyle={windowCtrl.windowStyle}
        showClientIdentity={false}
        isPinned={windowCtrl.isAlwaysOnTop}
        isMaximized={windowCtrl.isMaximized}
        i18n={{ close: local("close"), minimize: local("minimize"), maximize: local("maximize"), restore: local("restore"), pin: local("pin"), unpin: local("unpin") }}
        onClose={windowCtrl.handleClose}
        onMinimize={windowCtrl.handleMinimize}
        onMaximize={windowCtrl.handleMaximize}
        onTogglePin={windowCtrl.handleTogglePin}
        onDoubleClick={windowCtrl.handleMaximize}
        right={
          <div className={styles.titleRight}>
            <AppearancePopover notify={showNotice} />
            <span className={styles.statusDot} data-online={online || undefined} aria-hidden />
            <time className={styles.clock}>{now.toLocaleTimeString(locale)}</time>
          </div>
        }
      />
      <main className={styles.content}>
        <div className={styles.column}>
          <header className={styles.header}>
            <h1 className={styles.title}>{t("cadEntry.title")}</h1>
            <p className={styles.description}>{t("cadEntry.description")}</p>
          </header>

          <div className={styles.stats}>
            <div className={styles.stat}>
              <span className={styles.statLabel}>{local("uptime")}</span>
              <span className={styles.statValue} data-testid="plot-uptime">{uptime}</span>
            </div>
            <div className={styles.stat}>
              <span className={styles.statLabel}>{local("portLabel")}</span>
              <span className={styles.statValue}>{runtime?.port ?? "---"}</span>
              <span className={styles.statMeta} data-testid="plot-origin">{runtime?.origin ?? ""}</span>
            </div>
            <div className={styles.stat}>
              <span className={styles.statLabel}>{t("runtime.status")}</span>
              <span className={styles.statValue} data-small="">
                <span className={styles.statusDot} data-online={online || undefined} aria-hidden />
                {t(online ? "runtime.serviceActive" : "runtime.serviceStarting")}
              </span>
            </div>
          </div>

          <section className={styles.card} aria-labelledby="dashboard-clients-title">
            <div className={styles.cardHeader}>
              <h2 id="dashboard-clients-title" className={styles.cardTitle}>
                {local("cadClients")} (<span data-testid="cad-client-count">{connectedCount}</span>)
              </h2>
              {clients.length > 0 && (
                <IconButton
                  label={local("refreshList")}
                  icon={<RefreshCw size={16} className={scanning ? styles.spinning : undefined} aria-hidden />}
                  disabled={scanning}
                  aria-busy={scanning || undefined}
                  onClick={() => void refresh()}
                />
              )}
            </div>
            {scanning && !scanned ? (
              <div className={styles.scanning} role="status">
                <Spinner size={24} />
                <span>{local("scanningClients")}</span>
              </div>
            ) : clients.length === 0 ? (
              <div className={styles.empty}>
                <NoClientsIllustration />
                <h3 className={styles.emptyTitle}>{local("noClientsTitle")}</h3>
                <p className={styles.emptyText}>{local("noClients")}</p>
                <Button busy={scanning} disabled={scanning} icon={<RefreshCw size={14} aria-hidden />} onClick={() => void refresh()}>
                  {local("refreshList")}
                </Button>
              </div>
            ) : (
              <ul className={styles.clients} data-testid="cad-client-list">
                {clients.map((c) => (
                  <li key={c.clientId} data-client-id={c.clientId} data-document-ready={String(c.documentReady)}>
                    <button
                      type="button"
                      className={styles.client}
                      data-connected={c.connected || undefined}
                      data-enterable={enterable(c) || undefined}
                      onClick={() => enter(c)}
                    >
                      <span className={styles.clientDot} data-online={c.connected || undefined} aria-hidden />
                      <span className={styles.clientText}>
                        <span className={styles.clientName}>{clientDisplayName(c)}</span>
                        <span className={styles.clientMeta}>{`ID: ${c.clientId} · ${clientProcessLabel(c)}`}</span>
                      </span>
                      <span className={styles.clientSide}>
                        <span className={styles.pill} data-online={c.connected || undefined}>
                          {t(c.connected ? "runtime.online" : "runtime.offline")}
                        </span>
                        <span className={styles.drawing}>
                          {c.documentReady ? t("cad.drawingLabel", { drawing: c.activeDocumentName || "DWG" }) : t("cad.waitingDrawing")}
                        </span>
                      </span>
                      {enterable(c) && <ChevronRight className={styles.chevron} size={16} aria-hidden />}
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </section>

          <section className={styles.card} aria-labelledby="dashboard-log-title">
            <div className={styles.logHeader} onClick={() => setLogCollapsed((v) => !v)}>
              <Terminal size={16} strokeWidth={1.75} aria-hidden />
              <h2 id="dashboard-log-title" className={styles.cardTitle}>
                {local("terminalTitle")}
              </h2>
              <Button
                size="sm"
                variant="ghost"
                onClick={(e) => {
                  e.stopPropagation();
                  setLogEntries([]);
                }}
              >
                {local("clearLogs")}
              </Button>
              <IconButton
                size="sm"
                label={t(logCollapsed ? "runtimeLog.expand" : "runtimeLog.collapse")}
                aria-expanded={!logCollapsed}
                icon={logCollapsed ? <ChevronRight size={14} aria-hidden /> : <ChevronDown size={14} aria-hidden />}
                onClick={(e) => {
                  e.stopPropagation();
                  setLogCollapsed((v) => !v);
                }}
              />
            </div>
            {!logCollapsed && (
              <div ref={logRef} className={styles.log} role="log" aria-live="polite">
                {logEntries.length === 0 ? (
                  <span className={styles.logEmpty}>{t("runtimeLog.empty")}</span>
                ) : (
                  logEntries.map((e) => (
                    <div key={e.id} className={styles.logRow} data-level={e.level}>
                      <span className={styles.logTime}>[{e.time}]</span>
                      <span className={styles.logLevel}>{t(LEVEL_KEY[e.level])}</span>
                      <span className={styles.logMsg}>{e.msg}</span>
                    </div>
                  ))
                )}
              </div>
            )}
          </section>
        </div>
      </main>
      {notice && (
        <div className={styles.notice} role="status" aria-live="polite" data-tone={noticeTone}>
          {noticeTone === "success" ? <CircleCheck size={20} aria-hidden /> : <CircleAlert size={20} aria-hidden />}
          <span>{notice.msg}</span>
        </div>
      )}
    </div>
  );
}

function NoClientsIllustration() {
  return (
    <svg className={styles.illustration} width="96" height="96" viewBox="0 0 96 96" fill="none" aria-hidden>
      <circle cx="48" cy="48" r="34" className={styles.illustrationSoft} />
      <path d="M40 26v12 M56 26v12 M32 38h32v10a16 16 0 0 1-32 0z M48 64v8 M48 72c0 8-10 8-14 14" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}
