import { Archive, ChevronDown, ChevronRight, Clock, FileInput, FilePlus2, FolderOpen } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type KeyboardEvent } from "react";

import { nextFrame } from "../../frame/lib/frames";
import { DwgBadgeIcon, SheetSetBadgeIcon } from "../../frame/widgets/FileTypeIcons";
import { fileNameOf, type RecentSheetSetFile } from "./cardModel";
import { catalogueText } from "./catalogueText";
import { RECENT_FILES_LIMIT } from "./recentFiles";
import styles from "./ImportMenu.module.css";

export interface ImportMenuProps {
  lang: string;
  open: boolean;
  setOpen(open: boolean): void;
  recentFiles: RecentSheetSetFile[];
  recentLoading: boolean;
  refreshRecent(): Promise<void>;
  onImportActive(): void;
  onImportDwgFiles(): void;
  onImportDst(): void;
  onImportArchive(): void;
  onImportRecent(recent: RecentSheetSetFile): Promise<void>;
  onImportRecentFailed(): void;
}

/** Below this window width the submenu opens under its entry instead of beside it. */
export const NARROW_WINDOW = 640;
const SUBMENU_CLOSE_DELAY_MS = 180;
const SUBMENU_MARGIN = 12;

const ENTRY = '[role="menuitem"]:not([disabled])';

/** The next focus among enabled entries, wrapping around; -1 when the key is not a move. */
export function nextMenuIndex(key: string, current: number, count: number): number {
  if (count === 0) return -1;
  if (key === "ArrowDown") return current < 0 ? 0 : (current + 1) % count;
  if (key === "ArrowUp") return current < 0 ? count - 1 : (current - 1 + count) % count;
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  return -1;
}

/** Where the submenu goes and how tall it may be, from the boxes of its entry, root and list. */
export function submenuPlacement(p: {
  entryTop: number;
  entryBottom: number;
  rootTop: number;
  firstRowOffset: number;
  windowWidth: number;
  windowHeight: number;
  blockBottom: number;
}): { top: number; maxHeight: number; below: boolean } {
  const below = p.windowWidth <= NARROW_WINDOW;
  const top = below ? p.blockBottom - p.rootTop : p.entryTop - p.rootTop - p.firstRowOffset;
  const listTop = below ? p.blockBottom : p.rootTop + top;
  return { top, maxHeight: Math.max(0, p.windowHeight - listTop - SUBMENU_MARGIN), below };
}

/** "Import drawing set": the sources, and the recent files in a submenu. */
export function ImportMenu(p: ImportMenuProps) {
  const { lang, open } = p;
  const t = (key: string) => catalogueText(lang, key);
  const rootRef = useRef<HTMLDivElement | null>(null);
  const buttonRef = useRef<HTMLButtonElement | null>(null);
  const menuRef = useRef<HTMLDivElement | null>(null);
  const recentRef = useRef<HTMLButtonElement | null>(null);
  const subRef = useRef<HTMLDivElement | null>(null);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const focusFirst = useRef(false);
  // A submenu opened from the keyboard takes the focus once its first entry exists: the recent
  // files reload on every opening, so the entries may only arrive after the submenu shows.
  const focusSubFirst = useRef(false);
  const [subOpen, setSubOpen] = useState(false);
  const [failed, setFailed] = useState(false);
  const [placement, setPlacement] = useState<{ top: number; maxHeight: number; below: boolean }>({ top: 0, maxHeight: 0, below: false });

  const latest = useRef(p);
  latest.current = p;

  const cancelClose = () => {
    if (closeTimer.current) clearTimeout(closeTimer.current);
    closeTimer.current = null;
  };
  const close = useCallback((refocus: boolean) => {
    cancelClose();
    focusSubFirst.current = false;
    setSubOpen(false);
    latest.current.setOpen(false);
    if (refocus) buttonRef.current?.focus();
  }, []);

  // Every opening reloads the recent files.
  useEffect(() => {
    if (!open) {
      focusSubFirst.current = false;
      setSubOpen(false);
      cancelClose();
      return;
    }
    setFailed(false);
    let current = true;
    latest.current.refreshRecent().catch((e) => {
      console.warn("[SheetSet] recent files could not be loaded", e);
      if (current) setFailed(true);
    });
    if (focusFirst.current) {
      focusFirst.current = false;
      menuRef.current?.querySelector<HTMLElement>(ENTRY)?.focus();
    }
    const onPress = (e: Event) => {
      if (!rootRef.current?.contains(e.target as Node | null)) close(false);
    };
    document.addEventListener("pointerdown", onPress, true);
    return () => {
      current = false;
      document.removeEventListener("pointerdown", onPress, true);
    };
  }, [open, close]);

  useEffect(() => () => cancelClose(), []);

  useLayoutEffect(() => {
    if (!subOpen) return;
    const place = () => {
      const entry = recentRef.current?.getBoundingClientRect();
      const root = menuRef.current?.getBoundingClientRect();
      if (!entry || !root) return;
      const list = subRef.current;
      const firstRow = list?.querySelector<HTMLElement>("[data-sub-row]");
      setPlacement(
        submenuPlacement({
          entryTop: entry.top,
          entryBottom: entry.bottom,
          rootTop: root.top,
          firstRowOffset: firstRow ? firstRow.offsetTop : 0,
          windowWidth: window.innerWidth,
          windowHeight: window.innerHeight,
          blockBottom: root.bottom,
        }),
      );
    };
    place();
    window.addEventListener("resize", place);
    return () => window.removeEventListener("resize", place);
  }, [subOpen, p.recentFiles, p.recentLoading, failed]);

  const run = (action: () => void) => () => {
    close(false);
    action();
  };

  const moveFocus = (e: KeyboardEvent, container: HTMLElement | null) => {
    const items = [...(container?.querySelectorAll<HTMLElement>(`:scope > ${ENTRY}, :scope > [data-sub-list] > ${ENTRY}`) ?? [])];
    const next = nextMenuIndex(e.key, items.indexOf(document.activeElement as HTMLElement), items.length);
    if (next < 0) return false;
    e.preventDefault();
    e.stopPropagation();
    items[next]?.focus();
    return true;
  };

  const onButtonKey = (e: KeyboardEvent) => {
    if (e.key === "ArrowDown") {
      e.preventDefault();
      if (open) menuRef.current?.querySelector<HTMLElement>(ENTRY)?.focus();
      else {
        focusFirst.current = true;
        p.setOpen(true);
      }
    } else if (e.key === "Escape" && open) {
      e.preventDefault();
      close(true);
    }
  };

  const onMenuKey = (e: KeyboardEvent) => {
    if (moveFocus(e, menuRef.current)) return;
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      close(true);
    }
  };

  const openSub = (focus: boolean) => {
    cancelClose();
    focusSubFirst.current = focus;
    setSubOpen(true);
  };
  const closeSub = (refocus: boolean) => {
    cancelClose();
    focusSubFirst.current = false;
    setSubOpen(false);
    if (refocus) recentRef.current?.focus();
  };
  // The wish is dropped only where the submenu closes: this effect may still run for a render
  // from before the key press (a reload's loading mark), which would drop it on the way.
  useEffect(() => {
    if (!subOpen || !focusSubFirst.current) return;
    return nextFrame(() => {
      const entry = subRef.current?.querySelector<HTMLElement>(ENTRY);
      if (!entry || !focusSubFirst.current) return;
      focusSubFirst.current = false;
      entry.focus();
    });
  }, [subOpen, p.recentLoading, p.recentFiles, failed]);
  const onRecentKey = (e: KeyboardEvent) => {
    if (e.key === "ArrowRight" || e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      e.stopPropagation();
      openSub(true);
    }
  };
  const onSubKey = (e: KeyboardEvent) => {
    if (moveFocus(e, subRef.current)) return;
    if (e.key === "Escape" || e.key === "ArrowLeft") {
      e.preventDefault();
      e.stopPropagation();
      closeSub(true);
    }
  };
  const scheduleSubClose = () => {
    cancelClose();
    closeTimer.current = setTimeout(() => {
      if (subRef.current?.contains(document.activeElement)) return;
      focusSubFirst.current = false;
      setSubOpen(false);
    }, SUBMENU_CLOSE_DELAY_MS);
  };

  const onBlur = (e: React.FocusEvent) => {
    const next = e.relatedTarget as Node | null;
    if (next && !rootRef.current?.contains(next)) close(false);
  };

  const chooseRecent = (recent: RecentSheetSetFile) => {
    close(false);
    p.onImportRecent(recent).catch(() => latest.current.onImportRecentFailed());
  };

  const recent = p.recentFiles.slice(0, RECENT_FILES_LIMIT);
  const subStyle: CSSProperties = { top: placement.top, maxHeight: placement.maxHeight };

  return (
    <div ref={rootRef} className={styles.root} data-dropdown-root="" data-import-menu="" onBlur={onBlur}>
      <button
        ref={buttonRef}
        type="button"
        className={styles.trigger}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => (open ? close(false) : p.setOpen(true))}
        onKeyDown={onButtonKey}
      >
        <FileInput size={14} aria-hidden />
        {t("sheetsetDwg.importSource")}
        <ChevronDown size={14} aria-hidden />
      </button>
      {open && (
        <div ref={menuRef} role="menu" className={styles.menu} aria-label={t("sheetsetDwg.importSource")} onKeyDown={onMenuKey}>
          <MenuEntry icon={<FileInput size={14} aria-hidden />} label={t("sheetsetDwg.importActive")} onClick={run(p.onImportActive)} onFocus={() => closeSub(false)} />
          <MenuEntry icon={<FilePlus2 size={14} aria-hidden />} label={t("sheetsetDwg.importFiles")} onClick={run(p.onImportDwgFiles)} onFocus={() => closeSub(false)} />
          <div role="separator" className={styles.separator} />
          <MenuEntry icon={<FolderOpen size={14} aria-hidden />} label={t("sheetsetUi.importDst")} onClick={run(p.onImportDst)} onFocus={() => closeSub(false)} />
          <MenuEntry icon={<Archive size={14} aria-hidden />} label={t("sheetsetArchive.importZip")} onClick={run(p.onImportArchive)} onFocus={() => closeSub(false)} />
          <div role="separator" className={styles.separator} />
          <button
            ref={recentRef}
            type="button"
            role="menuitem"
            className={styles.item}
            aria-haspopup="menu"
            aria-expanded={subOpen}
            data-open={subOpen || undefined}
            onClick={() => openSub(false)}
            onPointerEnter={() => openSub(false)}
            onPointerLeave={scheduleSubClose}
            onKeyDown={onRecentKey}
          >
            <Clock size={14} aria-hidden />
            <span className={styles.label}>{t("sheetsetDwg.recentFiles")}</span>
            <ChevronRight size={14} aria-hidden />
          </button>
          {subOpen && (
            <div
              ref={subRef}
              role="menu"
              className={styles.submenu}
              data-below={placement.below || undefined}
              style={subStyle}
              aria-label={t("sheetsetDwg.recentFiles")}
              onKeyDown={onSubKey}
              onPointerEnter={cancelClose}
              onPointerLeave={scheduleSubClose}
            >
              {p.recentLoading ? (
                <div className={styles.note} data-sub-row="">{t("sheetsetDwg.recentLoading")}</div>
              ) : failed ? (
                <div className={styles.note} data-sub-row="" data-tone="warning">{t("sheetsetDwg.recentFailed")}</div>
              ) : recent.length === 0 ? (
                <div className={styles.note} data-sub-row="">{t("sheetsetDwg.recentEmpty")}</div>
              ) : (
                recent.map((file, i) => (
                  <button
                    key={`${file.kind}:${file.path}`}
                    type="button"
                    role="menuitem"
                    className={styles.recent}
                    data-sub-row=""
                    title={file.path}
                    onClick={() => chooseRecent(file)}
                  >
                    <span className={styles.position}>{i + 1}</span>
                    {file.kind === "dwg" ? <DwgBadgeIcon size={20} /> : <SheetSetBadgeIcon size={20} />}
                    <span className={styles.recentText}>
                      <span className={styles.recentName}>{fileNameOf(file.path)}</span>
                      <span className={styles.recentPath}>{file.path}</span>
                    </span>
                    <span className={styles.kind}>{file.kind.toUpperCase()}</span>
                  </button>
                ))
              )}
            </div>
          )}
        </div>
      )}
    </div>
  );
}

function MenuEntry({ icon, label, onClick, onFocus }: { icon: React.ReactNode; label: string; onClick(): void; onFocus(): void }) {
  return (
    <button type="button" role="menuitem" className={styles.item} onClick={onClick} onFocus={onFocus}>
      {icon}
      <span className={styles.label}>{label}</span>
    </button>
  );
}
