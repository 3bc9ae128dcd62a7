import { Check, ChevronDown } from "lucide-react";
import { useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";

import { nextFrame } from "../../frame/lib/frames";
import { verticalScrollerOf } from "../../frame/lib/scrollParent";
import { centredScrollTop } from "../../frame/widgets/selectMenu";
import { placeTransformMenu, wrapIndex, type TransformMenuPlacement } from "./menuRules";
import styles from "./VariableLibrary.module.css";

export interface TransformMenuProps {
  value: string;
  choices: readonly string[];
  labelOf(choice: string): string;
  ariaLabel: string;
  onChange(choice: string): void;
}

/** The room above and below an element inside its nearest vertical scroller (else the window). */
function roomAround(element: Element): { above: number; below: number } {
  const r = element.getBoundingClientRect();
  const scroller = verticalScrollerOf(element);
  if (!scroller) return { above: r.top, below: window.innerHeight - r.bottom };
  const box = scroller.getBoundingClientRect();
  return { above: r.top - box.top, below: box.bottom - r.bottom };
}

/** A variable's value transform: a small list box beside its entry. */
export function TransformMenu({ value, choices, labelOf, ariaLabel, onChange }: TransformMenuProps) {
  const id = `transform-${useId().replace(/[^a-zA-Z0-9_-]/g, "")}`;
  const triggerRef = useRef<HTMLButtonElement | null>(null);
  const menuRef = useRef<HTMLUListElement | null>(null);
  const [placement, setPlacement] = useState<TransformMenuPlacement | null>(null);
  const [active, setActive] = useState(-1);
  const open = placement !== null;
  const current = Math.max(0, choices.indexOf(value));

  const openMenu = () => {
    const trigger = triggerRef.current;
    if (!trigger) return;
    const room = roomAround(trigger);
    setPlacement(placeTransformMenu(room.above, room.below, choices.length));
    setActive(current);
  };
  const close = () => setPlacement(null);
  const choose = (index: number) => {
    const choice = choices[index];
    if (choice === undefined) return;
    onChange(choice);
    close();
  };

  useEffect(() => {
    if (!open) return;
    const onPress = (e: Event) => {
      const target = e.target as Node | null;
      if (triggerRef.current?.contains(target) || menuRef.current?.contains(target)) return;
      close();
    };
    document.addEventListener("pointerdown", onPress, true);
    return () => document.removeEventListener("pointerdown", onPress, true);
  }, [open]);

  // The chosen transform sits in the middle of the menu when it opens.
  useLayoutEffect(() => {
    if (!open) return;
    return nextFrame(() => {
      const menu = menuRef.current;
      const option = document.getElementById(`${id}-${current}`);
      if (menu && option) menu.scrollTop = centredScrollTop(option.offsetTop, option.offsetHeight, menu.clientHeight, menu.scrollHeight);
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps -- centred once as the menu opens, not again on every choice
  }, [open]);

  const onKeyDown = (e: KeyboardEvent) => {
    const handled = () => {
      e.preventDefault();
      e.stopPropagation();
    };
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      handled();
      const step = e.key === "ArrowDown" ? 1 : -1;
      if (!open) openMenu();
      setActive((i) => wrapIndex(open ? i : current, step, choices.length));
    } else if (e.key === "Enter" && open) {
      handled();
      choose(active);
    } else if (e.key === "Escape" && open) {
      handled();
      close();
    }
  };

  return (
    <div className={styles.transformAnchor} onMouseDown={(e) => e.stopPropagation()} onClick={(e) => e.stopPropagation()}>
      <button
        ref={triggerRef}
        type="button"
        className={styles.transform}
        data-set={value !== "" || undefined}
        aria-label={ariaLabel}
        title={`${ariaLabel}: ${labelOf(value)}`}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? `${id}-list` : undefined}
        aria-activedescendant={open && active >= 0 ? `${id}-${active}` : undefined}
        onClick={() => (open ? close() : openMenu())}
        onKeyDown={onKeyDown}
      >
        <span className={styles.transformLabel}>{labelOf(value)}</span>
        <ChevronDown size={12} aria-hidden />
      </button>
      {placement && (
        <ul
          ref={menuRef}
          id={`${id}-list`}
          role="listbox"
          aria-label={ariaLabel}
          className={styles.transformMenu}
          data-upward={placement.upward || undefined}
          style={{ maxHeight: placement.height }}
        >
          {choices.map((choice, index) => (
            <li
              key={choice || "none"}
              id={`${id}-${index}`}
              role="option"
              aria-selected={choice === value}
              data-active={index === active || undefined}
              className={styles.transformOption}
              onMouseDown={(e) => e.preventDefault()}
              onMouseEnter={() => setActive(index)}
              onClick={() => choose(index)}
            >
              <span className={styles.transformCheck}>{choice === value && <Check size={12} aria-hidden />}</span>
              {labelOf(choice)}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
