import { Bug, ChevronDown, CircleAlert, ExternalLink, Lightbulb, Maximize2, Minimize2, MousePointerClick, Paperclip, Printer, Shapes, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from "react";

import { appWindow } from "../frame/bridge/bridge";
import { useTranslation } from "../frame/messages/translate";
import type { MessageKey } from "../frame/messages/registry";
import { Button } from "../frame/widgets/Button";
import { ABOUT_SUPPORT_EMAIL } from "../frame/widgets/aboutConfig";
import { TextField } from "../frame/widgets/fields";
import { useMainWindowPick } from "../workspace";
import { FEEDBACK_CATEGORIES, FEEDBACK_LIMITS, type FeedbackCategory } from "./feedbackForm";
import { helpArticles, matchingArticles, type HelpArticle } from "./helpArticles";
import { openSupportPage } from "./supportPage";
import { isFileError, supportErrorKey } from "./supportErrors";
import { useFeedbackDraft } from "./useFeedbackDraft";
import styles from "./HelpPopover.module.css";

const CATEGORY_ICONS: Record<FeedbackCategory, ReactNode> = {
  bug: <Bug size={14} aria-hidden />,
  feature: <Lightbulb size={14} aria-hidden />,
  experience: <MousePointerClick size={14} aria-hidden />,
  driver: <Printer size={14} aria-hidden />,
  other: <Shapes size={14} aria-hidden />,
};

type Tab = "faq" | "feedback";

const helpKeys = [
  "isHelpMaximized", "setShowHelpPopover", "triggerToast", "showHelpPopover", "setShowLoginBlocker", "setIsHelpMaximized", "lang", "currentUser",
] as const;

/** The help and feedback panel of the main window. */
export function HelpPopover() {
  const state = useMainWindowPick(helpKeys);
  const { t, locale } = useTranslation();
  const [tab, setTab] = useState<Tab>("faq");
  const [search, setSearch] = useState("");
  const [expanded, setExpanded] = useState<number | null>(null);
  const [dragging, setDragging] = useState(false);
  const tabs = useRef<Record<Tab, HTMLButtonElement | null>>({ faq: null, feedback: null });
  const user = state.currentUser;
  const verifiedEmail = user?.verified ? user.email : null;
  const draft = useFeedbackDraft(user?.email ?? null, verifiedEmail, locale);
  const shown = state.showHelpPopover;

  const close = () => {
    if (!draft.submitting) state.setShowHelpPopover(false);
  };

  useEffect(() => {
    if (!shown) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !draft.submitting) state.setShowHelpPopover(false);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [shown, draft.submitting, state]);

  // Files dropped on the window attach only while the form is in view and free.
  const dropsOpen = shown && tab === "feedback" && verifiedEmail !== null && !draft.submitting && draft.threadId === null;
  const { addFiles } = draft;
  useEffect(() => {
    if (!dropsOpen) {
      setDragging(false);
      return;
    }
    return appWindow.onDragDrop((e) => {
      if (e.type === "enter" || e.type === "over") setDragging(true);
      else setDragging(false);
      if (e.type === "drop" && e.paths.length > 0) void addFiles(e.paths);
    });
  }, [dropsOpen, addFiles]);

  const articles = helpArticles(state.lang);
  const answerOf = useCallback((a: HelpArticle) => ("key" in a.answer ? t(a.answer.key as MessageKey) : a.answer.text), [t]);
  const found = useMemo(() => matchingArticles(articles, search, answerOf), [articles, search, answerOf]);

  // A file error belongs to the attachments field: it marks the field and is shown beside it,
  // scrolled into view, since the end of the form may lie below the panel's footer.
  const fileErrorRef = useRef<HTMLParagraphElement | null>(null);
  const fileErrorShown = shown && isFileError(draft.error);
  useEffect(() => {
    if (fileErrorShown) fileErrorRef.current?.scrollIntoView?.({ block: "nearest" });
  }, [fileErrorShown, draft.error]);

  if (!shown) return null;

  const select = (next: Tab) => {
    setTab(next);
    tabs.current[next]?.focus();
  };
  const onTabKey = (e: ReactKeyboardEvent) => {
    if (e.key === "Home") select("faq");
    else if (e.key === "End") select("feedback");
    else if (e.key === "ArrowLeft" || e.key === "ArrowRight") select(tab === "faq" ? "feedback" : "faq");
    else return;
    e.preventDefault();
  };
  const openPage = (feedbackId?: string) => {
    openSupportPage(locale, feedbackId).catch((e: unknown) => state.triggerToast("error", t(`support.${supportErrorKey(e)}` as MessageKey)));
  };
  const signIn = () => {
    state.setShowHelpPopover(false);
    state.setShowLoginBlocker(true);
  };
  const errorText = draft.error ? t(`support.${draft.error}` as MessageKey) : null;
  const fileError = isFileError(draft.error) ? errorText : null;
  const formError = fileError ? null : errorText;

  return (
    <section
      className={styles.panel}
      data-maximized={state.isHelpMaximized || undefined}
      role="dialog"
      aria-label={t("support.title")}
      onClick={(e) => e.stopPropagation()}
    >
      <header className={styles.header}>
        <h2 className={styles.title}>{t("support.title")}</h2>
        <Button
          variant="ghost"
          size="sm"
          aria-label={t(state.isHelpMaximized ? "support.restore" : "support.maximize")}
          title={t(state.isHelpMaximized ? "support.restore" : "support.maximize")}
          icon={state.isHelpMaximized ? <Minimize2 size={14} aria-hidden /> : <Maximize2 size={14} aria-hidden />}
          onClick={() => state.setIsHelpMaximized(!state.isHelpMaximized)}
        />
        <Button
          variant="ghost"
          size="sm"
          aria-label={t("support.close")}
          title={t("support.close")}
          icon={<X size={14} aria-hidden />}
          disabled={draft.submitting}
          onClick={close}
        />
      </header>
      <div className={styles.tabs} role="tablist" onKeyDown={onTabKey}>
        {(["faq", "feedback"] as const).map((id) => (
          <button
            key={id}
            ref={(el) => {
              tabs.current[id] = el;
            }}
            type="button"
            role="tab"
            className={styles.tab}
            aria-selected={tab === id}
            tabIndex={tab === id ? 0 : -1}
            onClick={() => select(id)}
          >
            {t(`support.${id}`)}
          </button>
        ))}
      </div>
      <div className={styles.content} role="tabpanel">
        {tab === "faq" ? (
          <>
            <TextField kind="search" type="search" value={search} placeholder={t("support.search")} aria-label={t("support.search")} onChange={(e) => setSearch(e.target.value)} />
            {found.length === 0 ? (
              <p className={styles.note}>{t("support.noArticles")}</p>
            ) : (
              <ul className={styles.articles}>
                {found.map((a) => {
                  const index = articles.indexOf(a);
                  const open = expanded === index;
                  return (
                    <li key={a.question} className={styles.article}>
                      <button type="button" className={styles.question} aria-expanded={open} onClick={() => setExpanded(open ? null : index)}>
                        <span>{a.question}</span>
                        <ChevronDown size={14} className={styles.chevron} data-open={open || undefined} aria-hidden />
                      </button>
                      {open && <p className={styles.answer}>{answerOf(a)}</p>}
                    </li>
                  );
                })}
              </ul>
            )}
          </>
        ) : verifiedEmail === null ? (
          <div className={styles.center}>
            <p className={styles.note}>{t("support.signInRequired")}</p>
            <Button variant="primary" onClick={signIn}>
              {t("support.signIn")}
            </Button>
          </div>
        ) : draft.threadId !== null ? (
          <div className={styles.center}>
            <p className={styles.success}>{t("support.success")}</p>
            <p className={styles.note}>{t("support.successHint")}</p>
            <div className={styles.row}>
              <Button variant="primary" icon={<ExternalLink size={14} aria-hidden />} onClick={() => openPage(draft.threadId ?? undefined)}>
                {t("support.viewFeedback")}
              </Button>
              <Button onClick={() => draft.setThreadId(null)}>{t("support.newFeedback")}</Button>
            </div>
          </div>
        ) : (
          <form
            className={styles.form}
            noValidate
            onSubmit={(e) => {
              e.preventDefault();
              void draft.submit();
            }}
          >
            <div className={styles.headingRow}>
              <span className={styles.label}>{t("support.category")}</span>
              <Button variant="link" size="sm" onClick={() => openPage()}>
                {t("support.myFeedback")}
              </Button>
            </div>
            <div className={styles.categories}>
              {FEEDBACK_CATEGORIES.map((c) => (
                <button
                  key={c}
                  type="button"
                  className={styles.category}
                  aria-pressed={draft.category === c}
                  disabled={draft.submitting}
                  onClick={() => draft.setCategory(c)}
                >
                  {CATEGORY_ICONS[c]}
                  {t(`support.${c}`)}
                </button>
              ))}
            </div>
            {draft.category === "other" && (
              <label className={styles.field}>
                <span className={styles.label}>{t("support.otherCategory")}</span>
                <TextField value={draft.otherCategory} maxLength={FEEDBACK_LIMITS.otherCategory} required disabled={draft.submitting} onChange={(e) => draft.setOtherCategory(e.target.value)} />
              </label>
            )}
            <label className={styles.field}>
              <span className={styles.label}>{t("support.email")}</span>
              <TextField type="email" autoComplete="email" value={draft.contactEmail} maxLength={FEEDBACK_LIMITS.contactEmail} required disabled={draft.submitting} onChange={(e) => draft.setContactEmail(e.target.value)} />
            </label>
            <label className={styles.field}>
              <span className={styles.label}>{t("support.summary")}</span>
              <TextField value={draft.title} maxLength={FEEDBACK_LIMITS.title} required disabled={draft.submitting} onChange={(e) => draft.setTitle(e.target.value)} />
            </label>
            <label className={styles.field}>
              <span className={styles.label}>{t("support.description")}</span>
              <textarea
                className={styles.textarea}
                rows={5}
                value={draft.body}
                maxLength={FEEDBACK_LIMITS.body}
                required
                disabled={draft.submitting}
                placeholder={t("support.detailsPlaceholder")}
                onChange={(e) => draft.setBody(e.target.value)}
              />
            </label>
            <div className={styles.field} data-invalid={fileError ? true : undefined}>
              <span className={styles.label}>{t("support.attachments")}</span>
              <button
                type="button"
                className={styles.files}
                aria-invalid={fileError ? true : undefined}
                aria-describedby={fileError ? "feedback-files-error" : undefined}
                data-dragging={dragging || undefined}
                disabled={draft.adding || draft.submitting}
                onClick={() => void draft.addFiles()}
              >
                <Paperclip size={14} aria-hidden />
                {t(draft.adding ? "support.filesBusy" : "support.chooseFiles")}
              </button>
              {fileError && (
                <p id="feedback-files-error" ref={fileErrorRef} className={styles.error} role="alert">
                  <CircleAlert size={12} aria-hidden />
                  {fileError}
                </p>
              )}
              <span className={styles.hint}>{t("support.fileHint")}</span>
              {draft.attachments.length > 0 && (
                <ul className={styles.attachments}>
                  {draft.attachments.map((a) => (
                    <li key={a.id} className={styles.attachment}>
                      <span className={styles.fileName}>{a.fileName}</span>
                      <span className={styles.size}>{(a.size / 1024 / 1024).toFixed(2)} MiB</span>
                      <Button
                        variant="ghost"
                        size="sm"
                        aria-label={`${t("support.removeFile")}: ${a.fileName}`}
                        title={`${t("support.removeFile")}: ${a.fileName}`}
                        icon={<X size={12} aria-hidden />}
                        disabled={draft.submitting}
                        onClick={() => draft.removeFile(a.id)}
                      />
                    </li>
                  ))}
                </ul>
              )}
            </div>
            {formError && (
              <p className={styles.error} role="alert">
                <CircleAlert size={12} aria-hidden />
                {formError}
              </p>
            )}
            <Button type="submit" variant="primary" block busy={draft.submitting} disabled={draft.submitting || draft.adding}>
              {t(draft.submitting ? "support.submitting" : "support.submit")}
            </Button>
          </form>
        )}
      </div>
      <footer className={styles.footer}>
        <span>{t("support.browserOnly")}</span>
        <span className={styles.mail}>{ABOUT_SUPPORT_EMAIL}</span>
      </footer>
    </section>
  );
}
