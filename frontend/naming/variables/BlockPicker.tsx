import { Check, ChevronDown, X } from "lucide-react";
import { useEffect, useId, useRef, useState, type KeyboardEvent } from "react";

import { blockLabel, filterScannedBlocks, wrapIndex } from "./menuRules";
import type { ScannedBlock } from "./variableList";
import styles from "./VariableLibrary.module.css";

export interface BlockPickerProps {
  blocks: readonly ScannedBlock[];
  selectedId: string;
  onSelect(blockName: string): void;
  scanning: boolean;
  texts: { label: string; scanning: string; none: string; clear: string };
}

/** Search or pick one scanned attribute block; typing filters the list by name or label. */
export function BlockPicker({ blocks, selectedId, onSelect, scanning, texts }: BlockPickerProps) {
  const id = `block-picker-${useId().replace(/[^a-zA-Z0-9_-]/g, "")}`;
  const rootRef = useRef<HTMLDivElement | null>(null);
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");
  const [active, setActive] = useState(-1);
  const matches = filterScannedBlocks(blocks, search);
  const selected = blocks.find((b) => b.blockName === selectedId);

  useEffect(() => {
    if (!open) return;
    const onPress = (e: Event) => {
      if (!rootRef.current?.contains(e.target as Node | null)) setOpen(false);
    };
    document.addEventListener("pointerdown", onPress, true);
    return () => document.removeEventListener("pointerdown", onPress, true);
  }, [open]);

  const showList = (from = -1) => {
    setOpen(true);
    setActive(from);
  };
  const pick = (block: ScannedBlock | undefined) => {
    if (!block) return;
    onSelect(block.blockName);
    setSearch("");
    setOpen(false);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    const handled = () => {
      e.preventDefault();
      e.stopPropagation();
    };
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      handled();
      const step = e.key === "ArrowDown" ? 1 : -1;
      if (!open) setOpen(true);
      setActive((i) => wrapIndex(open ? i : -1, step, matches.length));
    } else if (e.key === "Enter" && open) {
      handled();
      pick(matches[active]);
    } else if (e.key === "Escape" && open) {
      handled();
      setOpen(false);
    }
  };

  const shown = search !== "" || open ? search : selected ? blockLabel(selected) : "";
  return (
    <div ref={rootRef} className={styles.blockPicker}>
      <div className={styles.blockField}>
        <input
          role="combobox"
          aria-label={texts.label}
          aria-expanded={open}
          aria-controls={`${id}-list`}
          aria-autocomplete="list"
          aria-activedescendant={open && active >= 0 ? `${id}-${active}` : undefined}
          placeholder={scanning ? texts.scanning : selected ? blockLabel(selected) : texts.label}
          value={scanning ? "" : shown}
          disabled={scanning}
          onChange={(e) => {
            setSearch(e.target.value);
            showList();
          }}
          onKeyDown={onKeyDown}
        />
        {(selected || search) && !scanning && (
          <button type="button" className={styles.clear} aria-label={texts.clear} title={texts.clear}
            onClick={() => {
              onSelect("");
              setSearch("");
              showList();
            }}>
            <X size={12} aria-hidden />
          </button>
        )}
        <button type="button" className={styles.clear} aria-label={texts.label} tabIndex={-1} disabled={scanning}
          onClick={() => (open ? setOpen(false) : showList())}>
          <ChevronDown size={14} aria-hidden />
        </button>
      </div>
      {open && (
        <ul id={`${id}-list`} role="listbox" aria-label={texts.label} className={styles.blockList}>
          {matches.length === 0 ? (
            <li className={styles.blockNone} role="presentation">{texts.none}</li>
          ) : (
            matches.map((block, index) => (
              <li
                key={block.blockName}
                id={`${id}-${index}`}
                role="option"
                aria-selected={block.blockName === selectedId}
                data-active={index === active || undefined}
                className={styles.transformOption}
                onMouseDown={(e) => e.preventDefault()}
                onMouseEnter={() => setActive(index)}
                onClick={() => pick(block)}
              >
                <span className={styles.transformCheck}>{block.blockName === selectedId && <Check size={12} aria-hidden />}</span>
                {blockLabel(block)}
              </li>
            ))
          )}
        </ul>
      )}
    </div>
  );
}
