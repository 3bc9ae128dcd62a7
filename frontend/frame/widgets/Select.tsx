import { Check, ChevronDown, TriangleAlert } from "lucide-react";
import {
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type SyntheticEvent,
} from "react";
import { createPortal } from "react-dom";

import { nextFrame } from "../lib/frames";
import { noDrag } from "../lib/windowChrome";
import { centredScrollTop, firstEnabled, lastEnabled, moveActive, placeSelectMenu, type MenuPlacement } from "./selectMenu";
import styles from "./Select.module.css";

export interface SelectOption<V extends string = string> {
  value: V;
  label: string;
  description?: string;
  disabled?: boolean;
}

export interface SelectProps<V extends string = string> {
  value: V;
  options: readonly SelectOption<V>[];
  onChange(value: V): void;
  ariaLabel: string;
  disabled?: boolean;
  /** Draws the trigger in the error style (an unmatched value, for example). */
  error?: boolean;
  /** Shown when no option has the value. */
  placeholder?: string;
  className?: string;
  compact?: boolean;
  size?: "form" | "table";
  menuMinWidth?: number;
}

const stop = (e: SyntheticEvent) => e.stopPropagation();

/**
 * The one drop-down of the UI: a combobox trigger that keeps the focus, and a listbox in a
 * portal on the body so that scrolling panels never clip it.
 */
export function Select<V extends string = string>({
  value,
  options,
  onChange,
  ariaLabel,
  disabled = false,
  error = false,
  placeholder = "—",
  className,
  compact = false,
  size = "form",
  menuMinWidth,
}: SelectProps<V>) {
  const id = `web-select-${useId().replace(/[^a-zA-Z0-9_-]/g, "")}`;
  const listId = `${id}-listbox`;
  const triggerRef = useRef<HTMLButtonElement | null>(null);
  const menuRef = useRef<HTMLDivElement | null>(null);
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(-1);
  const [placement, setPlacement] = useState<MenuPlacement | null>(null);
  const scrollOnMove = useRef(false);

  const disabledFlags = useMemo(() => options.map((o) => o.disabled === true), [options]);
  const selectedIndex = options.findIndex((o) => o.value === value);
  const selected = selectedIndex >= 0 ? options[selectedIndex] : undefined;
  const openable = !disabled && firstEnabled(disabledFlags) >= 0;

  const place = useCallback(() => {
    const trigger = triggerRef.current;
    if (!trigger) return;
    const r = trigger.getBoundingClientRect();
    setPlacement(
      placeSelectMenu({ top: r.top, bottom: r.bottom, left: r.left, width: r.width }, options.length, {
        width: window.innerWidth,
        height: window.innerHeight,
      }, menuMinWidth),
    );
  }, [options.length, menuMinWidth]);

  const openMenu = useCallback(
    (start?: "first" | "last") => {
      if (!openable) return;
      const initial =
        start === "last" && selectedIndex < 0
          ? lastEnabled(disabledFlags)
          : selectedIndex >= 0
            ? selectedIndex
            : firstEnabled(disabledFlags);
      setActive(initial);
      scrollOnMove.current = true;
      place();
      setOpen(true);
    },
    [openable, selectedIndex, disabledFlags, place],
  );

  const close = useCallback((refocus: boolean) => {
    setOpen(false);
    setPlacement(null);
    if (refocus) nextFrame(() => triggerRef.current?.focus());
  }, []);

  const choose = useCallback(
    (index: number) => {
      const option = options[index];
      if (!option || option.disabled) return;
      onChange(option.value);
      close(true);
    },
    [options, onChange, close],
  );

  // A disabled control, or one whose options all became disabled, closes.
  useEffect(() => {
    if (open && !openable) close(false);
  }, [open, openable, close]);

  useEffect(() => {
    if (!open) return;
    const onPress = (e: Event) => {
      const target = e.target as Node | null;
      if (triggerRef.current?.contains(target) || menuRef.current?.contains(target)) return;
      close(false);
    };
    const onScroll = (e: Event) => {
      if (menuRef.current && e.target instanceof Node && menuRef.current.contains(e.target)) return;
      close(false);
    };
    const onResize = () => place();
    document.addEventListener("mousedown", onPress, true);
    document.addEventListener("touchstart", onPress, true);
    window.addEventListener("scroll", onScroll, true);
    window.addEventListener("resize", onResize);
    return () => {
      document.removeEventListener("mousedown", onPress, true);
      document.removeEventListener("touchstart", onPress, true);
      window.removeEventListener("scroll", onScroll, true);
      window.removeEventListener("resize", onResize);
    };
  }, [open, close, place]);

  // After a keyboard move (and on opening) the active option goes to the menu's middle.
  useLayoutEffect(() => {
    if (!open || active < 0 || !scrollOnMove.current) return;
    scrollOnMove.current = false;
    return nextFrame(() => {
      const menu = menuRef.current;
      const option = document.getElementById(`${id}-option-${active}`);
      if (!menu || !option) return;
      menu.scrollTop = centredScrollTop(option.offsetTop, option.offsetHeight, menu.clientHeight, menu.scrollHeight);
    });
  }, [open, active, id]);

  const moveTo = (index: number) => {
    if (index < 0) return;
    scrollOnMove.current = true;
    setActive(index);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    const handled = () => {
      e.preventDefault();
      e.stopPropagation();
    };
    if (!open) {
      if (e.key === "Enter" || e.key === " " || e.key === "ArrowDown" || e.key === "ArrowUp") {
        handled();
        openMenu(e.key === "ArrowUp" ? "last" : "first");
      }
      return;
    }
    switch (e.key) {
      case "Enter":
      case " ":
        handled();
        if (active >= 0) choose(active);
        return;
      case "ArrowDown":
        handled();
        moveTo(moveActive(disabledFlags, active, 1));
        return;
      case "ArrowUp":
        handled();
        moveTo(moveActive(disabledFlags, active, -1));
        return;
      case "Home":
        handled();
        moveTo(firstEnabled(disabledFlags));
        return;
      case "End":
        handled();
        moveTo(lastEnabled(disabledFlags));
        return;
      case "Escape":
        handled();
        close(true);
        return;
      case "Tab":
        close(false);
        return;
    }
  };

  const table = compact || size === "table";
  const label = selected?.label ?? placeholder;

  return (
    <span className={`${styles.root} ${className ?? ""}`} onClick={stop} onMouseDown={stop} onDoubleClick={stop} {...noDrag}>
      <button
        ref={triggerRef}
        id={id}
        type="button"
        role="combobox"
        className={styles.trigger}
        data-variant={table ? "table" : "form"}
        data-error={error || undefined}
        data-placeholder={selected ? undefined : ""}
        aria-label={ariaLabel}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={listId}
        aria-activedescendant={open && active >= 0 ? `${id}-option-${active}` : undefined}
        aria-invalid={error || undefined}
        disabled={disabled}
        title={label}
        onClick={() => (open ? close(false) : openMenu())}
        onKeyDown={onKeyDown}
      >
        {error && <TriangleAlert className={styles.errorIcon} size={table ? 12 : 14} aria-hidden />}
        <span className={styles.value}>{label}</span>
        <ChevronDown className={styles.chevron} size={table ? 12 : 14} aria-hidden />
      </button>
      {open &&
        placement &&
        createPortal(
          <div
            ref={menuRef}
            id={listId}
            role="listbox"
            aria-label={ariaLabel}
            className={styles.menu}
            data-size={size}
            data-dropdown-root=""
            data-upwards={placement.upwards || undefined}
            style={{ left: placement.left, top: placement.top, width: placement.width, maxHeight: placement.maxHeight }}
            onMouseDown={(e) => {
              // The trigger keeps the focus while the pointer works in the menu.
              e.preventDefault();
              e.stopPropagation();
            }}
            onClick={stop}
            onKeyDown={onKeyDown}
            {...noDrag}
          >
            {options.map((o, i) => (
              <div
                key={o.value}
                id={`${id}-option-${i}`}
                role="option"
                className={styles.option}
                aria-selected={i === selectedIndex}
                aria-disabled={o.disabled || undefined}
                data-active={i === active || undefined}
                onMouseEnter={() => !o.disabled && setActive(i)}
                onClick={() => choose(i)}
              >
                <span className={styles.check} aria-hidden>
                  {i === selectedIndex && <Check size={14} />}
                </span>
                <span className={styles.optionText}>
                  <span className={styles.optionLabel}>{o.label}</span>
                  {o.description && <span className={styles.optionDescription}>{o.description}</span>}
                </span>
              </div>
            ))}
          </div>,
          document.body,
        )}
    </span>
  );
}
