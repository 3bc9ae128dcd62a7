import { X } from "lucide-react";
import { useRef, useState, type MouseEvent, type ReactNode } from "react";

import { appIconUrl } from "../assets/appIcon";
import { inShell, invoke } from "../bridge/bridge";
import type { MessageKey } from "../messages/registry";
import { translate } from "../messages/translate";
import type { LocaleCode } from "../messages/locale";
import { ABOUT_SUPPORT_EMAIL, ABOUT_TEAM, ABOUT_WEBSITE_URL, hostOf } from "./aboutConfig";
import { Button, IconButton } from "./Button";
import { DialogBody, DialogFooter, DialogFrame } from "./DialogFrame";
import styles from "./AboutModal.module.css";

export interface AboutModalProps {
  open: boolean;
  locale: LocaleCode;
  appVersion: string;
  releaseDate: string;
  onClose(): void;
  triggerToast(type: string, message: string): void;
}

type Link = "website" | "email";
const COMMAND = { website: "open_product_website", email: "open_product_support_email" } as const;
const FAILURE: Record<Link, MessageKey> = { website: "aboutWebsiteOpenFailed", email: "aboutEmailOpenFailed" };

/** The About dialog: icon, name, description and the product's values and links. */
export function AboutModal({ open, locale, appVersion, releaseDate, onClose, triggerToast }: AboutModalProps) {
  const opening = useRef(false);
  const [busy, setBusy] = useState(false);
  if (!open) return null;
  const t = (key: MessageKey) => translate(locale, "common", key);

  const openLink = (link: Link) => async (e: MouseEvent) => {
    // Outside the shell the links are ordinary links.
    if (!inShell()) return;
    e.preventDefault();
    if (opening.current) return;
    opening.current = true;
    setBusy(true);
    try {
      await invoke(COMMAND[link]);
    } catch (error) {
      console.error("[AboutModal] Could not open product link", error);
      triggerToast("error", t(FAILURE[link]));
    } finally {
      opening.current = false;
      setBusy(false);
    }
  };

  const rows: Array<[MessageKey, ReactNode]> = [
    ["aboutVersion", appVersion],
    ["aboutReleaseDate", releaseDate],
    ["aboutDeveloper", ABOUT_TEAM],
    [
      "aboutWebsite",
      <a href={ABOUT_WEBSITE_URL} target="_blank" rel="noopener noreferrer" title={ABOUT_WEBSITE_URL} aria-busy={busy || undefined} onClick={openLink("website")}>
        {hostOf(ABOUT_WEBSITE_URL)}
      </a>,
    ],
    [
      "aboutSupportEmail",
      <a href={`mailto:${ABOUT_SUPPORT_EMAIL}`} aria-busy={busy || undefined} onClick={openLink("email")}>
        {ABOUT_SUPPORT_EMAIL}
      </a>,
    ],
  ];

  return (
    <DialogFrame labelledBy="about-modal-title" width={400} belowTitleBar onDismiss={onClose} initialFocus="[data-about-close]">
      <div className={styles.corner}>
        <IconButton label={t("btnAboutClose")} icon={<X size={16} aria-hidden />} onClick={onClose} />
      </div>
      <DialogBody className={styles.body}>
        <img className={styles.icon} src={appIconUrl} alt="" aria-hidden />
        <h2 id="about-modal-title" className={styles.title}>
          Draftory Pelvar
        </h2>
        <p className={styles.description}>{t("aboutDesc")}</p>
        <dl className={styles.rows}>
          {rows.map(([label, value]) => (
            <div key={label} className={styles.row}>
              <dt>{t(label)}</dt>
              <dd>{value}</dd>
            </div>
          ))}
        </dl>
      </DialogBody>
      <DialogFooter>
        <Button data-about-close="" onClick={onClose}>
          {t("btnAboutClose")}
        </Button>
      </DialogFooter>
    </DialogFrame>
  );
}
