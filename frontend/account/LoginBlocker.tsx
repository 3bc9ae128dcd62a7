import { X } from "lucide-react";
import { useEffect, useRef, useState } from "react";

import { appIconUrl } from "../frame/assets/appIcon";
import { nextFrame } from "../frame/lib/frames";
import { useGlobalModal } from "../frame/mainWindow";
import { useTranslation } from "../frame/messages/translate";
import { Button, IconButton } from "../frame/widgets/Button";
import { DialogBody, DialogFrame } from "../frame/widgets/DialogFrame";
import { Spinner } from "../frame/widgets/Spinner";
import { useAccountStore } from "./accountStore";
import { beginBrowserLogin, cancelBrowserLogin } from "./browserLogin";
import styles from "./LoginBlocker.module.css";

/** The sign-in dialog of the dialog layer: drives one browser sign-in attempt at a time. */
export function LoginBlocker() {
  const { showLoginBlocker, setShowLoginBlocker } = useGlobalModal();
  if (!showLoginBlocker) return null;
  return <LoginBlockerDialog onClose={() => setShowLoginBlocker(false)} />;
}

function LoginBlockerDialog({ onClose }: { onClose(): void }) {
  const { t } = useTranslation();
  const phase = useAccountStore((s) => s.phase);
  const [attempted, setAttempted] = useState(false);
  const busy = phase !== "idle";
  const panel = useRef<HTMLDivElement | null>(null);
  const signInButton = useRef<HTMLButtonElement | null>(null);

  useEffect(() => {
    if (busy) setAttempted(true);
    return nextFrame(() => (busy ? panel.current?.closest<HTMLElement>("[role=dialog]") : signInButton.current)?.focus());
  }, [busy]);

  const heading = !busy
    ? t("loginUi.title")
    : phase === "starting"
      ? t("loginUi.browserOpening")
      : phase === "canceling"
        ? t("loginUi.browserCanceling")
        : t("loginUi.waitingTitle");
  const close = () => {
    void cancelBrowserLogin();
    onClose();
  };

  return (
    <DialogFrame labelledBy="login-blocker-title" describedBy="login-blocker-description" width={400} belowTitleBar onDismiss={close}>
      <div className={styles.corner}>
        <IconButton label={t("loginUi.close")} icon={<X size={16} aria-hidden />} onClick={close} />
      </div>
      <DialogBody className={styles.body}>
        <div ref={panel} className={styles.content}>
          <img className={styles.icon} src={appIconUrl} alt="" aria-hidden />
          <h2 id="login-blocker-title" className={styles.title}>
            {heading}
          </h2>
          <p id="login-blocker-description" className={styles.description}>
            {busy ? t("loginUi.browserHint") : t("loginUi.description")}
          </p>
          {busy ? (
            <>
              <div className={styles.status} role="status" aria-live="polite">
                <Spinner size={16} />
                <span>{phase === "waiting" ? t("loginUi.browserWaiting") : heading}</span>
              </div>
              <Button className={styles.fullWidth} disabled={phase === "canceling"} onClick={() => void cancelBrowserLogin()}>
                {t("loginUi.cancelBrowser")}
              </Button>
            </>
          ) : (
            <form
              className={styles.form}
              onSubmit={(e) => {
                e.preventDefault();
                void beginBrowserLogin();
              }}
            >
              <Button ref={signInButton} type="submit" variant="primary" className={styles.fullWidth}>
                {attempted ? t("loginUi.retryBrowser") : t("loginUi.signIn")}
              </Button>
            </form>
          )}
        </div>
      </DialogBody>
    </DialogFrame>
  );
}
