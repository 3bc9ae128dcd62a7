import { Bell, ExternalLink, RotateCw } from "lucide-react";
import { useEffect, useRef, useState, type MouseEvent } from "react";

import { useTranslation } from "../frame/messages/translate";
import type { MessageKey } from "../frame/messages/registry";
import { Button } from "../frame/widgets/Button";
import { notificationText, parsePlatformTime, type InboxItem } from "./notifications";
import { openSupportPage } from "./supportPage";
import { supportErrorKey } from "./supportErrors";
import { useSupportInbox } from "./useSupportInbox";
import styles from "./NotificationPopover.module.css";

export interface NotificationPopoverProps {
  /** The e-mail of a verified account, else none. */
  account: string | null;
  open: boolean;
  setOpen(open: boolean): void;
  onOpen(): void;
  onSignIn(): void;
  /** The poll interval; tests shorten it. */
  pollMs?: number;
}

function ItemTime({ text, locale }: { text: string; locale: string }) {
  const date = parsePlatformTime(text);
  if (!date) return null;
  const shown = new Intl.DateTimeFormat(locale, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" }).format(date);
  return (
    <time className={styles.time} dateTime={date.toISOString()}>
      {shown}
    </time>
  );
}

/** The bell in the sidebar and the inbox panel it opens. */
export function NotificationPopover({ account, open, setOpen, onOpen, onSignIn, pollMs }: NotificationPopoverProps) {
  const { t, locale } = useTranslation();
  const inbox = useSupportInbox(account, open, pollMs);
  const [actionError, setActionError] = useState<MessageKey | null>(null);
  const [acting, setActing] = useState(false);
  const action = useRef(0);
  const accountRef = useRef(account);
  accountRef.current = account;

  useEffect(() => {
    action.current += 1;
    setActionError(null);
    setActing(false);
  }, [account]);

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open, setOpen]);

  const run = async (job: () => Promise<unknown>) => {
    if (acting) return;
    const mine = ++action.current;
    const owner = accountRef.current;
    setActing(true);
    setActionError(null);
    try {
      await job();
    } catch (e) {
      if (mine === action.current && owner === accountRef.current) setActionError(`support.${supportErrorKey(e)}` as MessageKey);
    } finally {
      if (mine === action.current) setActing(false);
    }
  };

  const unread = inbox.data.unreadCount;
  const errorKey = actionError ?? (inbox.error ? (`support.${supportErrorKey(inbox.error)}` as MessageKey) : null);
  const itemText = (item: InboxItem) => notificationText(item, (key) => t(key as MessageKey));

  return (
    <>
      <button
        type="button"
        className={styles.trigger}
        aria-label={`${t("support.inbox")} (${unread})`}
        title={t("support.inbox")}
        aria-expanded={open}
        onClick={(e: MouseEvent) => {
          e.stopPropagation();
          onOpen();
          setOpen(!open);
        }}
      >
        <Bell size={20} strokeWidth={1.75} aria-hidden />
        {unread > 0 && <span className={styles.dot} data-testid="inbox-dot" aria-hidden />}
      </button>
      {open && (
        <section className={styles.panel} role="dialog" aria-label={t("support.inbox")} onClick={(e) => e.stopPropagation()}>
          <header className={styles.header}>
            <h2 className={styles.title}>
              {t("support.inbox")}
              {unread > 0 && <span className={styles.count}>{unread}</span>}
            </h2>
            <Button
              variant="ghost"
              size="sm"
              disabled={!account || acting || unread <= 0}
              onClick={() => void run(() => inbox.readAll())}
            >
              {t("support.markAll")}
            </Button>
          </header>
          {account ? (
            <>
              {errorKey && (
                <div className={styles.error} role="alert">
                  <span>{t(errorKey)}</span>
                  <Button
                    variant="ghost"
                    size="sm"
                    icon={<RotateCw size={14} aria-hidden />}
                    disabled={inbox.busy}
                    onClick={() => {
                      setActionError(null);
                      void inbox.refresh(true);
                    }}
                  >
                    {t("support.retry")}
                  </Button>
                </div>
              )}
              <ul className={styles.list} aria-busy={inbox.busy}>
                {inbox.data.items.length === 0 ? (
                  <li className={styles.note}>{t(inbox.offline ? "support.offline" : inbox.busy ? "support.loadingMessages" : "support.empty")}</li>
                ) : (
                  inbox.data.items.map((item) => {
                    const text = itemText(item);
                    const isUnread = !item.readAt;
                    return (
                      <li key={item.id}>
                        <button
                          type="button"
                          className={styles.item}
                          data-unread={isUnread || undefined}
                          disabled={acting}
                          onClick={() => {
                            if (isUnread) void run(() => inbox.read(item.id));
                          }}
                        >
                          <span className={styles.itemHead}>
                            <span className={styles.itemTitle}>{text.title}</span>
                            <ItemTime text={item.createdAt} locale={locale} />
                          </span>
                          <span className={styles.body}>{text.body}</span>
                          <span className={styles.state}>{t(isUnread ? "support.unread" : "support.read")}</span>
                        </button>
                      </li>
                    );
                  })
                )}
              </ul>
              <footer className={styles.footer}>
                <Button
                  variant="secondary"
                  size="sm"
                  block
                  icon={<ExternalLink size={14} aria-hidden />}
                  disabled={acting}
                  onClick={() => void run(() => openSupportPage(locale, undefined, true))}
                >
                  {t("support.openInbox")}
                </Button>
              </footer>
            </>
          ) : (
            <div className={styles.note}>
              <p>{t("support.signInRequired")}</p>
              <Button
                variant="primary"
                size="sm"
                onClick={() => {
                  setOpen(false);
                  onSignIn();
                }}
              >
                {t("support.signIn")}
              </Button>
            </div>
          )}
        </section>
      )}
    </>
  );
}
