import { AlertTriangle, CheckCircle2, Download, Loader2, RefreshCw } from "lucide-react";

import { appIconUrl } from "../frame/assets/appIcon";
import { useTranslation } from "../frame/messages/translate";
import type { UpdateSummary } from "./shellCommands";
import { downloadPercent, formatByteSize } from "./updateClient";
import type { UpdaterPhase } from "./useUpdater";
import styles from "./Updater.module.css";

export interface UpdaterViewProps {
  summary: UpdateSummary | null;
  phase: UpdaterPhase;
  error: string;
  /** The raw text behind the error, as a details line. */
  errorDetails?: string;
  lastCheckedAt: string;
  downloaded: number;
  downloadTotal: number | null;
  speedMbps: number;
  cancelling: boolean;
  busy: boolean;
  canDownload: boolean;
  canIgnoreVersion: boolean;
  ignoredVersion: boolean;
  onCheck(): void;
  onDownload(): void;
  onCancelDownload(): void;
  onInstall(): void;
  onToggleIgnoredVersion(): void;
}

const DASH = "—";
const running: readonly UpdaterPhase[] = ["checking", "downloading", "installing"];

function StatusIcon({ phase }: { phase: UpdaterPhase }) {
  if (running.includes(phase)) return <Loader2 size={20} className={styles.spin} aria-hidden />;
  if (phase === "failed") return <AlertTriangle size={20} className={styles.danger_icon} aria-hidden />;
  if (phase === "latest" || phase === "ready") return <CheckCircle2 size={20} className={styles.success_icon} aria-hidden />;
  if (phase === "available") return <Download size={20} className={styles.accent_icon} aria-hidden />;
  return <RefreshCw size={20} className={styles.muted_icon} aria-hidden />;
}

export function UpdaterView(props: UpdaterViewProps) {
  const { t, locale } = useTranslation();
  const { summary, phase, error, lastCheckedAt, downloaded, downloadTotal, speedMbps, cancelling, busy } = props;
  const current = summary?.currentVersion ?? null;
  const remote = summary?.remoteVersion ?? null;
  const percent = downloadPercent(downloaded, downloadTotal);
  const checked = lastCheckedAt ? new Date(lastCheckedAt) : null;
  const checkedValid = checked && !Number.isNaN(checked.getTime()) ? checked : null;
  const shortTime = checkedValid
    ? new Intl.DateTimeFormat(locale, { month: "numeric", day: "numeric", hour: "2-digit", minute: "2-digit" }).format(checkedValid)
    : "";
  const notesVersion = remote ?? current;

  let main: { label: string; onClick(): void; disabled: boolean };
  if (phase === "downloading") {
    main = { label: cancelling ? t("updater.cancelling") : t("updater.cancelDownload"), onClick: props.onCancelDownload, disabled: cancelling };
  } else if (phase === "ready") {
    main = { label: t("updater.install"), onClick: props.onInstall, disabled: busy };
  } else if (props.canDownload) {
    main = { label: t("updater.download"), onClick: props.onDownload, disabled: busy };
  } else {
    const label =
      phase === "installing" ? t("updater.installing") : phase === "checking" ? t("updater.checking") : phase === "failed" ? t("updater.retry") : t("updater.check");
    main = { label, onClick: props.onCheck, disabled: busy || running.includes(phase) };
  }
  const showRecheck = phase === "ready" || props.canDownload;

  return (
    <main id="updater-window" data-window="updater" data-phase={phase} className={styles.window}>
      <header className={styles.header}>
        <img src={appIconUrl} alt="" width={40} height={40} className={styles.icon} />
        <div className={styles.identity}>
          <div className={styles.product}>{t("updater.productName")}</div>
          <div className={styles.version}>{t("updater.currentVersionLabel", { version: current ?? DASH })}</div>
        </div>
        <span className={styles.statusIcon} data-testid="updater-status-icon" data-icon={phase}>
          <StatusIcon phase={phase} />
        </span>
      </header>

      <section className={styles.status} aria-live="polite">
        <h1 className={styles.phaseTitle}>{t(`updater.${phase}` as "updater.idle")}</h1>
        <p className={styles.phaseText}>
          {t(`updater.${phase}Description` as "updater.idleDescription", { current: current ?? DASH, version: remote ?? DASH })}
        </p>
      </section>

      <section className={styles.notes} aria-label={t("updater.releaseNotes")}>
        <h2 className={styles.notesTitle}>{notesVersion ? t("updater.versionNotes", { version: notesVersion }) : t("updater.releaseNotes")}</h2>
        <p className={styles.notesText}>{summary?.notes ? summary.notes : t("updater.noNotes")}</p>
      </section>

      {phase === "downloading" && (
        <section className={styles.progress} data-testid="updater-progress">
          <div className={styles.progressHead}>
            <span>{t("updater.download")}</span>
            {percent !== null && <span className={styles.numeric}>{percent}%</span>}
          </div>
          {percent !== null ? (
            <div className={styles.track} role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
              <div className={styles.fill} style={{ width: `${percent}%` }} />
            </div>
          ) : (
            <div className={styles.track} role="progressbar" aria-valuemin={0} aria-valuemax={100}>
              <div className={styles.sweep} />
            </div>
          )}
          <div className={styles.progressFoot}>
            <span className={styles.numeric}>
              {downloadTotal !== null && downloadTotal > 0
                ? t("updater.downloadedBytes", { downloaded: formatByteSize(downloaded, locale), total: formatByteSize(downloadTotal, locale) })
                : t("updater.downloadedBytesUnknown", { downloaded: formatByteSize(downloaded, locale) })}
            </span>
            <span className={styles.numeric}>{t("updater.downloadSpeed", { speed: speedMbps.toFixed(1) })}</span>
          </div>
        </section>
      )}

      {error && (
        <div role="alert" className={styles.error}>
          <AlertTriangle size={16} aria-hidden />
          <span className={styles.errorText}>
            {error}
            {props.errorDetails && <span className={styles.errorDetails}>{props.errorDetails}</span>}
          </span>
        </div>
      )}

      <footer className={styles.footer}>
        <div className={styles.footerStart}>
          <span className={styles.checked} title={checkedValid ? checkedValid.toLocaleString(locale) : undefined}>
            {checkedValid ? t("updater.checkedAt", { time: shortTime }) : t("updater.neverChecked")}
          </span>
          {showRecheck && (
            <button type="button" className={styles.iconButton} onClick={props.onCheck} disabled={busy} aria-label={t("updater.recheck")} title={t("updater.recheck")}>
              <RefreshCw size={14} aria-hidden />
            </button>
          )}
          {props.canIgnoreVersion && (
            <button type="button" className={styles.ghost} onClick={props.onToggleIgnoredVersion} disabled={busy} title={t("updater.ignoreHint")}>
              {props.ignoredVersion ? t("updater.restoreReminder") : t("updater.ignoreVersion")}
            </button>
          )}
        </div>
        <button type="button" className={styles.primary} onClick={main.onClick} disabled={main.disabled} data-testid="updater-main-action">
          {main.label}
        </button>
      </footer>
    </main>
  );
}
