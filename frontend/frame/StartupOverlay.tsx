import { RotateCw } from "lucide-react";

import { useTranslation } from "./messages/translate";
import styles from "./StartupOverlay.module.css";

export type StartupPhase = "preparing" | "ready" | "error";
export type StartupMessageKey = "startup.plotFailed" | "startup.cadDocumentUnavailable";

export interface StartupFailure {
  messageKey: StartupMessageKey;
  detail: string;
}

export interface StartupOverlayProps {
  phase: StartupPhase;
  failure: StartupFailure | null;
  onRetry(): void;
}

/** Covers both views from the first paint until the launch intent is prepared. */
export function StartupOverlay({ phase, failure, onRetry }: StartupOverlayProps) {
  const { t } = useTranslation();
  if (phase === "ready") return null;
  const failed = phase === "error";
  return (
    <div className={styles.overlay} role="status" aria-live="polite" data-startup-phase={phase} id="startup-overlay">
      <div className={styles.glow} data-decorative-animation="" />
      <div className={styles.card}>
        {failed ? (
          <span className={styles.failMark} aria-hidden="true">
            !
          </span>
        ) : (
          <span className={styles.spinner} aria-hidden="true" />
        )}
        <h2 className={styles.title}>{t(failed ? "startup.failedTitle" : "startup.preparingTitle")}</h2>
        <p className={styles.text} data-testid="startup-message">
          {failed ? t(failure?.messageKey ?? "startup.plotFailed") : t("startup.preparingDescription")}
        </p>
        {failed && failure?.detail ? (
          <details className={styles.detail}>
            <summary>{t("startup.technicalDetail")}</summary>
            <code data-testid="startup-detail">{failure.detail}</code>
          </details>
        ) : null}
        {failed ? (
          <button type="button" className={styles.retry} onClick={onRetry}>
            <RotateCw size={16} aria-hidden="true" />
            {t("startup.retry")}
          </button>
        ) : (
          <div className={styles.progress} role="progressbar" aria-busy="true">
            <div className={styles.progressBar} />
          </div>
        )}
      </div>
    </div>
  );
}
