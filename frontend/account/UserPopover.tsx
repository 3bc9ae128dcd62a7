import { ExternalLink, LogOut } from "lucide-react";
import { useState, type SyntheticEvent } from "react";

import { useSidebarDock } from "../frame/chrome";
import { removeStored } from "../frame/lib/storage";
import { ACCOUNT_SNAPSHOT_KEY } from "../frame/lib/storageKeys";
import type { MessageKey } from "../frame/messages/registry";
import { useTranslation, type MessageValues } from "../frame/messages/translate";
import { Button } from "../frame/widgets/Button";
import { connectionStatus } from "./accountView";
import { beginBrowserLogin, openPlatformAccount, signOutAccount } from "./browserLogin";
import styles from "./UserPopover.module.css";

const stop = (e: SyntheticEvent) => e.stopPropagation();

const CONNECTION_KEY = {
  verified: "userAccount.communicationOnline",
  verifying: "userAccount.communicationVerifying",
  unavailable: "userAccount.communicationUnavailable",
} as const;

/** The account popover under the sidebar's account button: who is signed in, or sign-in. */
export function UserPopover() {
  const s = useSidebarDock();
  const { t, locale } = useTranslation();
  const [busy, setBusy] = useState(false);
  if (!s.showUserPopover) return null;
  const user = s.currentUser;

  const signIn = () => {
    s.setShowUserPopover(false);
    s.setShowLoginBlocker(true);
    void beginBrowserLogin();
  };
  const signOut = async () => {
    if (busy) return;
    setBusy(true);
    try {
      await signOutAccount();
      s.setCurrentUser(null);
      removeStored(ACCOUNT_SNAPSHOT_KEY);
      s.setShowUserPopover(false);
    } catch (e) {
      console.error("[UserPopover] sign-out failed", e);
      s.triggerToast("error", t("userAccount.signOutFailed"));
    } finally {
      setBusy(false);
    }
  };
  const manage = async () => {
    try {
      await openPlatformAccount("security");
    } catch (e) {
      console.error("[UserPopover] account page failed", e);
      s.triggerToast("error", t("userAccount.accountOpenFailed"));
    }
  };

  return (
    <div className={styles.popover} role="region" aria-label={t("userAccount.title")} data-dropdown-root="true" onClick={stop} onMouseDown={stop}>
      {user ? (
        <>
          <div className={styles.identity}>
            <span className={styles.avatar} aria-hidden>
              {(user.name || user.email).charAt(0).toUpperCase()}
            </span>
            <div className={styles.names}>
              <div className={styles.name} title={user.name}>
                {user.name}
              </div>
              <div className={styles.email} title={user.email}>
                {user.email}
              </div>
            </div>
          </div>
          <dl className={styles.rows}>
            <div className={styles.row}>
              <dt>{t("userAccount.communicationLabel")}</dt>
              <dd data-status={connectionStatus(user)}>
                <span className={styles.dot} aria-hidden />
                {t(CONNECTION_KEY[connectionStatus(user)])}
              </dd>
            </div>
            <div className={styles.row}>
              <dt>{t("userAccount.printedSheetsLabel")}</dt>
              <dd>{printedSheets(locale, user.totalPrintedSheets ?? 0, t)}</dd>
            </div>
            {user.persistentLoginAvailable === false && (
              <div className={styles.row}>
                <dt>{t("userAccount.credentialsLabel")}</dt>
                <dd>{t("userAccount.sessionOnly")}</dd>
              </div>
            )}
          </dl>
          <div className={styles.actions}>
            <button type="button" className={styles.action} onClick={() => void manage()}>
              <ExternalLink size={14} strokeWidth={2} aria-hidden />
              {t("userAccount.manageAccount")}
            </button>
            <button type="button" className={styles.action} data-danger="" aria-busy={busy || undefined} disabled={busy} onClick={() => void signOut()}>
              <LogOut size={14} strokeWidth={2} aria-hidden />
              {t("userAccount.signOut")}
            </button>
          </div>
        </>
      ) : (
        <div className={styles.signedOut}>
          <h2 className={styles.heading}>{t("userAccount.signInHeading")}</h2>
          <p className={styles.text}>{t("userAccount.signInDescription")}</p>
          <Button variant="primary" className={styles.fullWidth} onClick={signIn}>
            {t("loginUi.signIn")}
          </Button>
        </div>
      )}
    </div>
  );
}

function printedSheets(locale: string, count: number, t: (key: MessageKey, values?: MessageValues) => string): string {
  const formatted = new Intl.NumberFormat(locale).format(count);
  const one = new Intl.PluralRules(locale).select(count) === "one";
  return t(one ? "userAccount.printedCountOne" : "userAccount.printedCountOther", { count: formatted });
}
