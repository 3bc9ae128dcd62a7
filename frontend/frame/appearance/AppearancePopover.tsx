import { MonitorCog } from "lucide-react";
import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState, type SyntheticEvent } from "react";
import { createPortal } from "react-dom";

import { nextFrame } from "../lib/frames";
import { Select } from "../widgets/Select";
import { placeAppearancePopover } from "./popoverPlacement";
import { useAppearanceSettings, type AppearanceNotify } from "./useAppearanceSettings";
import styles from "./AppearancePopover.module.css";

export interface AppearancePopoverProps {
  notify: AppearanceNotify;
}

const stop = (e: SyntheticEvent) => e.stopPropagation();

/** Whether a node lies in the trigger, the panel, or a list that a select of the panel controls. */
function isInside(node: Node | null, trigger: HTMLElement | null, panel: HTMLElement | null): boolean {
  if (!node) return false;
  if (trigger?.contains(node) || panel?.contains(node)) return true;
  if (!panel) return false;
  for (const combo of panel.querySelectorAll("[role='combobox'][aria-controls]")) {
    for (const id of (combo.getAttribute("aria-controls") ?? "").split(/\s+/)) {
      const owned = id ? document.getElementById(id) : null;
      if (owned?.contains(node)) return true;
    }
  }
  return false;
}

/** The title-bar button with the language and theme panel. */
export function AppearancePopover({ notify }: AppearancePopoverProps) {
  const { locale, themeMode, t, changeLanguage, changeTheme, languageOptions, themeOptions } = useAppearanceSettings(notify);
  const [open, setOpen] = useState(false);
  const [placed, setPlaced] = useState(false);
  const triggerRef = useRef<HTMLButtonElement | null>(null);
  const panelRef = useRef<HTMLDivElement | null>(null);
  const panelId = useId();
  const headingId = useId();
  const title = t("appearance.pageTitle");

  const place = useCallback(() => {
    const trigger = triggerRef.current;
    const panel = panelRef.current;
    if (!trigger || !panel) return;
    const t = trigger.getBoundingClientRect();
    const p = panel.getBoundingClientRect();
    const { left, top } = placeAppearancePopover({
      triggerRight: t.right,
      triggerBottom: t.bottom,
      panelWidth: p.width,
      panelHeight: p.height,
      viewportWidth: window.innerWidth,
      viewportHeight: window.innerHeight,
    });
    panel.style.setProperty("--appearance-popover-left", `${left}px`);
    panel.style.setProperty("--appearance-popover-top", `${top}px`);
    setPlaced(true);
  }, []);

  // Placed on opening, on every resize and whenever the texts change length with the locale.
  useLayoutEffect(() => {
    if (!open) {
      setPlaced(false);
      return;
    }
    place();
    window.addEventListener("resize", place);
    return () => window.removeEventListener("resize", place);
  }, [open, locale, place]);

  useEffect(() => {
    if (!open) return;
    return nextFrame(() => {
      panelRef.current?.querySelector<HTMLElement>("[role='combobox'], select")?.focus();
    });
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const outside = (target: EventTarget | null) => !isInside(target as Node | null, triggerRef.current, panelRef.current);
    const onPointerDown = (e: PointerEvent | MouseEvent) => {
      if (outside(e.target)) setOpen(false);
    };
    const onFocusIn = (e: FocusEvent) => {
      if (e.target === document.body) return;
      if (outside(e.target)) setOpen(false);
    };
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      e.preventDefault();
      e.stopPropagation();
      setOpen(false);
      // Runs after the close; it belongs to the Escape, not to the open panel.
      nextFrame(() => triggerRef.current?.focus());
    };
    document.addEventListener("pointerdown", onPointerDown);
    document.addEventListener("focusin", onFocusIn);
    document.addEventListener("keydown", onKeyDown);
    return () => {
      document.removeEventListener("pointerdown", onPointerDown);
      document.removeEventListener("focusin", onFocusIn);
      document.removeEventListener("keydown", onKeyDown);
    };
  }, [open]);

  return (
    <>
      <button
        ref={triggerRef}
        type="button"
        className={styles.trigger}
        aria-label={title}
        title={title}
        aria-haspopup="dialog"
        aria-expanded={open}
        aria-controls={open ? panelId : undefined}
        data-no-drag=""
        onMouseDown={stop}
        onDoubleClick={stop}
        onClick={() => setOpen((o) => !o)}
      >
        <MonitorCog size={16} aria-hidden="true" />
      </button>
      {open &&
        createPortal(
          <div
            ref={panelRef}
            id={panelId}
            role="dialog"
            aria-labelledby={headingId}
            className={styles.panel}
            style={{ visibility: placed ? "visible" : "hidden" }}
            onClick={stop}
            onMouseDown={stop}
            onDoubleClick={stop}
          >
            <h2 id={headingId}>{title}</h2>
            <label className={styles.field}>
              <span>{t("appearance.languageTitle")}</span>
              <Select
                value={locale}
                options={languageOptions}
                onChange={(code) => void changeLanguage(code)}
                ariaLabel={t("appearance.languageLabel")}
              />
            </label>
            <label className={styles.field}>
              <span>{t("appearance.themeTitle")}</span>
              <Select value={themeMode} options={themeOptions} onChange={changeTheme} ariaLabel={t("appearance.themeLabel")} />
            </label>
          </div>,
          document.body,
        )}
    </>
  );
}
