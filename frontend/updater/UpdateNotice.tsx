import { useCallback, useEffect, useRef, useState } from "react";

import { appWindow, emitEvent, inShell, invoke, subscribeEvent } from "../frame/bridge/bridge";
import { onStoredChange } from "../frame/lib/storage";
import { useTranslation } from "../frame/messages/translate";
import { sameRelease, setVersionIgnored, shouldShowUpdateNotice, snoozeUpdate } from "./preferences";
import { PREFERENCE_CHANGED, SUMMARY_CHECKED, type UpdateSummary } from "./shellCommands";
import styles from "./UpdateNotice.module.css";

export interface UpdateNoticeProps {
  /** True once the start-up overlay has passed. */
  active: boolean;
  /** The top-level view shown under it. */
  location: "diagnostics" | "main";
}

export const FIRST_FETCH_DELAY_MS = 1800;
export const FETCH_INTERVAL_MS = 1_800_000;

/** The in-app notice of an available update, top right under the title bar. */
export function UpdateNotice({ active, location }: UpdateNoticeProps) {
  const { t } = useTranslation();
  const [shown, setShown] = useState<UpdateSummary | null>(null);
  const [openFailed, setOpenFailed] = useState(false);
  const r = useRef({ last: null as UpdateSummary | null, fetchedAt: null as number | null, inFlight: false, mounted: false });

  const refresh = useCallback(() => {
    const last = r.current.last;
    const visible = last && shouldShowUpdateNotice(last, Date.now()) ? last : null;
    setShown((prev) => (visible && sameRelease(prev, visible) ? prev : visible));
  }, []);

  const fetchSummary = useCallback(() => {
    const s = r.current;
    if (!inShell() || s.inFlight) return;
    const at = Date.now();
    if (s.fetchedAt !== null && at - s.fetchedAt < FETCH_INTERVAL_MS) return;
    s.inFlight = true;
    s.fetchedAt = at;
    void invoke("update_get_summary")
      .then((summary) => {
        if (!s.mounted) return;
        s.last = summary;
        refresh();
      })
      .catch(() => {})
      .finally(() => {
        s.inFlight = false;
      });
  }, [refresh]);

  // Always: the other window's changes and events.
  useEffect(() => {
    const s = r.current;
    s.mounted = true;
    const stopStorage = onStoredChange(() => true, () => refresh());
    const preference = subscribeEvent(PREFERENCE_CHANGED, (change) => {
      setVersionIgnored(change.summary, change.ignored);
      refresh();
    });
    const checked = subscribeEvent(SUMMARY_CHECKED, (summary) => {
      s.last = summary;
      refresh();
    });
    return () => {
      s.mounted = false;
      stopStorage();
      preference.dispose();
      checked.dispose();
    };
  }, [refresh]);

  // While active: a first fetch after the delay (restarted by a view change), then on a
  // timer and on focus; the 30-minute gate applies to each.
  useEffect(() => {
    if (!active) return;
    const first = window.setTimeout(fetchSummary, FIRST_FETCH_DELAY_MS);
    return () => window.clearTimeout(first);
  }, [active, location, fetchSummary]);
  useEffect(() => {
    if (!active) return;
    const timer = window.setInterval(fetchSummary, FETCH_INTERVAL_MS);
    const stopFocus = inShell()
      ? appWindow.onFocusChanged((focused) => {
          if (focused) fetchSummary();
        })
      : () => {};
    return () => {
      window.clearInterval(timer);
      stopFocus();
    };
  }, [active, fetchSummary]);

  const remote = shown?.remoteVersion ?? null;
  useEffect(() => setOpenFailed(false), [remote]);

  if (!active || !shown) return null;
  const view = () => {
    setOpenFailed(false);
    invoke("show_update_window").catch(() => setOpenFailed(true));
  };
  const later = () => {
    snoozeUpdate(shown, Date.now());
    setShown(null);
  };
  const skip = () => {
    setVersionIgnored(shown, true);
    setShown(null);
    void emitEvent(PREFERENCE_CHANGED, { summary: shown, ignored: true }).catch(() => {});
  };
  return (
    <aside className={styles.card} role="status" aria-live="polite" data-testid="update-notice">
      <div className={styles.head}>
        <span className={styles.title}>{t("updateNotice.title")}</span>
        <span className={styles.badge}>v{remote}</span>
      </div>
      <p className={styles.text}>{t("updateNotice.description", { current: shown.currentVersion ?? "—", remote })}</p>
      {shown.notes && (
        <p className={styles.notes} title={shown.notes}>
          {shown.notes}
        </p>
      )}
      {openFailed && (
        <p className={styles.failed} role="alert">
          {t("updateNotice.openFailed")}
        </p>
      )}
      <div className={styles.actions}>
        <button type="button" className={styles.ghost} onClick={skip}>
          {t("updateNotice.ignoreVersion")}
        </button>
        <button type="button" className={styles.secondary} onClick={later}>
          {t("updateNotice.later")}
        </button>
        <button type="button" className={styles.primary} onClick={view}>
          {t("updateNotice.view")}
        </button>
      </div>
    </aside>
  );
}
