import { ChevronDown, FilePlus2, FolderOpen, FolderTree } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";

import { batchText } from "./texts";
import styles from "./BatchModelPrintPage.module.css";

export interface AddDrawingsMenuProps {
  lang: string;
  open: boolean;
  setOpen(open: boolean): void;
  onAddFiles(): void;
  onAddFolder(recursive: boolean): void;
}

/** "Add Drawings...": files, a folder, or a folder tree. */
export function AddDrawingsMenu({ lang, open, setOpen, onAddFiles, onAddFolder }: AddDrawingsMenuProps) {
  const rootRef = useRef<HTMLDivElement | null>(null);
  const [active, setActive] = useState(0);
  const items = [
    { key: "files", label: batchText("addFiles", lang), icon: <FilePlus2 size={14} aria-hidden />, run: onAddFiles },
    { key: "flat", label: batchText("addFolderFlat", lang), icon: <FolderOpen size={14} aria-hidden />, run: () => onAddFolder(false) },
    { key: "recursive", label: batchText("addFolderRecursive", lang), icon: <FolderTree size={14} aria-hidden />, run: () => onAddFolder(true) },
  ];

  useEffect(() => {
    if (!open) return;
    setActive(0);
    const onPress = (e: Event) => {
      if (!rootRef.current?.contains(e.target as Node | null)) setOpen(false);
    };
    document.addEventListener("pointerdown", onPress, true);
    return () => document.removeEventListener("pointerdown", onPress, true);
  }, [open, setOpen]);

  const run = (index: number) => {
    setOpen(false);
    items[index]?.run();
  };
  const onKeyDown = (e: KeyboardEvent) => {
    const handled = () => {
      e.preventDefault();
      e.stopPropagation();
    };
    if (!open) {
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        handled();
        setOpen(true);
      }
      return;
    }
    if (e.key === "ArrowDown") {
      handled();
      setActive((i) => (i + 1) % items.length);
    } else if (e.key === "ArrowUp") {
      handled();
      setActive((i) => (i - 1 + items.length) % items.length);
    } else if (e.key === "Enter") {
      handled();
      run(active);
    } else if (e.key === "Escape") {
      handled();
      setOpen(false);
    }
  };

  return (
    <div ref={rootRef} className={styles.addMenu} data-dropdown-root="">
      <button
        type="button"
        className={styles.primary}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        onKeyDown={onKeyDown}
      >
        {batchText("addDrawings", lang)}
        <ChevronDown size={14} aria-hidden />
      </button>
      {open && (
        <div role="menu" className={styles.menu} aria-label={batchText("addDrawings", lang)}>
          {items.map((item, index) => (
            <button
              key={item.key}
              type="button"
              role="menuitem"
              tabIndex={-1}
              data-active={index === active || undefined}
              className={styles.menuItem}
              onMouseEnter={() => setActive(index)}
              onClick={() => run(index)}
            >
              {item.icon}
              {item.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
