import { Check, ChevronDown, Plus, TriangleAlert } from "lucide-react";
import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";

import { nextFrame } from "../../frame/lib/frames";
import { centredScrollTop } from "../../frame/widgets/selectMenu";
import { placeCapsuleMenu, type MenuPlacement } from "./overrideOptions";
import styles from "./AdvancedConfigPanel.module.css";

export interface DropdownOption {
  value: string;
  label: string;
  description?: string;
  warning?: string;
}

export interface PanelDropdownProps {
  label: string;
  open: boolean;
  onOpenChange(open: boolean): void;
  options: readonly DropdownOption[];
  value: string;
  onChoose(value: string): void;
  /** A last item after the options ("Add Rule"), reached by the keys like one more option. */
  extraItem?: { label: string; onChoose(): void };
  button: ReactNode;
  currentMark?: string;
}

/** One drop-down of the advanced panel; its menu floats in the window, placed by the room around the button. */
export function PanelDropdown({ label, open, onOpenChange, options, value, onChoose, extraItem, button, currentMark }: PanelDropdownProps) {
  const id = `adv-${useId().replace(/[^a-zA-Z0-9_-]/g, "")}`;
  const triggerRef = useRef<HTMLButtonElement | null>(null);
  const menuRef = useRef<HTMLDivElement | null>(null);
  const [placement, setPlacement] = useState<MenuPlacement | null>(null);
  const [active, setActive] = useState(-1);
  const count = options.length + (extraItem ? 1 : 0);
  const current = options.findIndex((o) => o.value === value);

  const place = useCallback(() => {
    const r = triggerRef.current?.getBoundingClientRect();
    if (r) setPlacement(placeCapsuleMenu(r, { width: window.innerWidth, height: window.innerHeight }));
  }, []);

  useLayoutEffect(() => {
    if (!open) {
      setPlacement(null);
      return;
    }
    place();
    setActive(current);
    return nextFrame(() => {
      const menu = menuRef.current;
      const option = document.getElementById(`${id}-${Math.max(0, current)}`);
      if (menu && option) menu.scrollTop = centredScrollTop(option.offsetTop, option.offsetHeight, menu.clientHeight, menu.scrollHeight);
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps -- placed and centred once as the menu opens, not again on every move of the choice
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onScroll = (e: Event) => {
      if (menuRef.current && e.target instanceof Node && menuRef.current.contains(e.target)) return;
      place();
    };
    window.addEventListener("resize", place);
    window.addEventListener("scroll", onScroll, true);
    return () => {
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", onScroll, true);
    };
  }, [open, place]);

  const choose = (index: number) => {
    if (index === options.length && extraItem) {
      onOpenChange(false);
      extraItem.onChoose();
      return;
    }
    const option = options[index];
    if (!option) return;
    onOpenChange(false);
    if (option.value !== value) onChoose(option.value);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    const handled = () => {
      e.preventDefault();
      e.stopPropagation();
    };
    if (!open) {
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        handled();
        onOpenChange(true);
      }
      return;
    }
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      handled();
      const step = e.key === "ArrowDown" ? 1 : -1;
      setActive((i) => (count === 0 ? -1 : i < 0 ? (step === 1 ? 0 : count - 1) : (i + step + count) % count));
    } else if (e.key === "Enter") {
      handled();
      if (active >= 0) choose(active);
    } else if (e.key === "Escape") {
      handled();
      onOpenChange(false);
    }
  };

  const style = placement
    ? { left: placement.left, width: placement.width, maxHeight: placement.height, ...(placement.below ? { top: placement.top } : { bottom: placement.bottom }) }
    : undefined;
  return (
    <div className={styles.dropdown} data-dropdown-root="">
      <button
        ref={triggerRef}
        type="button"
        className={styles.trigger}
        role="combobox"
        aria-label={label}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? `${id}-list` : undefined}
        aria-activedescendant={open && active >= 0 ? `${id}-${active}` : undefined}
        onClick={() => onOpenChange(!open)}
        onKeyDown={onKeyDown}
      >
        <span className={styles.triggerText}>{button}</span>
        <ChevronDown size={14} aria-hidden />
      </button>
      {/* Inside the panel, not a portal: a press on it stays inside the panel. Fixed, so it floats free of the panel's box. */}
      {open && placement && (
          <div ref={menuRef} id={`${id}-list`} role="listbox" aria-label={label} className={styles.menu} style={style} data-dropdown-root="">
            {options.map((option, index) => (
              <div
                key={option.value}
                id={`${id}-${index}`}
                role="option"
                aria-selected={option.value === value}
                data-active={index === active || undefined}
                className={styles.option}
                onMouseDown={(e) => e.preventDefault()}
                onMouseEnter={() => setActive(index)}
                onClick={() => choose(index)}
              >
                <span className={styles.check}>{option.value === value && <Check size={14} aria-hidden />}</span>
                <span className={styles.optionText}>
                  <span className={styles.optionLabel}>
                    {option.label}
                    {option.value === value && currentMark ? <span className={styles.currentMark}>{currentMark}</span> : null}
                  </span>
                  {option.description !== undefined && <span className={styles.optionDescription}>{option.description}</span>}
                  {option.warning && (
                    <span className={styles.optionWarning}>
                      <TriangleAlert size={12} aria-hidden /> {option.warning}
                    </span>
                  )}
                </span>
              </div>
            ))}
            {extraItem && (
              <div
                id={`${id}-${options.length}`}
                role="option"
                aria-selected={false}
                data-active={active === options.length || undefined}
                className={`${styles.option} ${styles.extra}`}
                onMouseDown={(e) => e.preventDefault()}
                onMouseEnter={() => setActive(options.length)}
                onClick={() => choose(options.length)}
              >
                <span className={styles.check}><Plus size={14} aria-hidden /></span>
                <span className={styles.optionLabel}>{extraItem.label}</span>
              </div>
            )}
          </div>
      )}
    </div>
  );
}
