import { AlertTriangle, ChevronRight, Loader2, MoreHorizontal, RefreshCw } from "lucide-react";
import { useEffect, useRef, type KeyboardEvent } from "react";

import { DwgBadgeIcon, SheetSetBadgeIcon } from "../../frame/widgets/FileTypeIcons";
import { isDwgOrVirtual, type SheetSetCard } from "./cardModel";
import { cardActions, cardBoxState, cardInactive, cardStatus } from "./cardStatus";
import { catalogueText } from "./catalogueText";
import { sheetSetText } from "./texts";
import styles from "./SheetSetPublishPage.module.css";

export interface SheetSetCardItemProps {
  card: SheetSetCard;
  lang: string;
  resetting: boolean;
  printActive: boolean;
  resetRunning: boolean;
  cadConnected: boolean;
  menuOpen: boolean;
  setMenuOpen(open: boolean): void;
  onToggleChecked(): void;
  onToggleAll(): void;
  onOpen(): void;
  onReload(): void;
  onRemove(): void;
  onEdit(): void;
  onReset(): void;
  onProperties(): void;
}

/** One source on the sheet-set page: its box, state, path and actions. */
export function SheetSetCardItem(p: SheetSetCardItemProps) {
  const { card, lang } = p;
  const t = (key: string, values?: Record<string, string | number>) => catalogueText(lang, key, values);
  const box = cardBoxState(card);
  const inactive = cardInactive(card);
  const status = cardStatus(card, p.resetting);
  const actions = cardActions(card);
  const path = card.dstPath || card.dwgPath || "";
  const checkboxRef = useRef<HTMLInputElement | null>(null);
  useEffect(() => {
    if (checkboxRef.current) checkboxRef.current.indeterminate = box === "mixed";
  }, [box]);

  const statusText =
    status.kind === "resetting" ? t("sheetsetUi.resettingStructure")
    : status.kind === "loading" ? t("sheetsetDwg.loading")
    : status.kind === "error" ? t(status.key)
    : status.kind === "empty" ? t("sheetsetDwg.emptyLayouts")
    : `${t("sheetsetUi.selected")}${status.selected}/${status.total}${t("sheetsetUi.sheetUnit")}`;

  const icon = card.loading ? (
    <Loader2 size={20} aria-hidden className={styles.spin} />
  ) : status.kind === "error" ? (
    <AlertTriangle size={20} aria-hidden className={styles.warnIcon} />
  ) : isDwgOrVirtual(card) ? (
    <DwgBadgeIcon size={24} />
  ) : (
    <SheetSetBadgeIcon size={24} />
  );

  const open = () => {
    if (!inactive) p.onOpen();
  };
  const onCardKey = (e: KeyboardEvent) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      open();
    }
  };

  return (
    <article
      className={styles.card}
      role="listitem"
      aria-label={card.name}
      data-card-id={card.id}
      data-card-type={card.type}
      data-state={status.kind}
      data-inactive={inactive || undefined}
      tabIndex={inactive ? -1 : 0}
      onClick={open}
      onKeyDown={onCardKey}
    >
      <input
        ref={checkboxRef}
        type="checkbox"
        className={styles.cardCheck}
        checked={box === "checked"}
        aria-checked={box === "mixed" ? "mixed" : box === "checked"}
        disabled={inactive}
        aria-label={card.name}
        onClick={(e) => e.stopPropagation()}
        onChange={p.onToggleChecked}
      />
      <span className={styles.cardIcon}>{icon}</span>
      <div className={styles.cardBody}>
        <div className={styles.cardNameRow}>
          <span className={styles.cardName} title={card.name}>{card.name}</span>
          {card.type === "virtual_dwg" && <span className={styles.badge}>{sheetSetText("virtualBadge", lang)}</span>}
        </div>
        <span className={styles.cardStatus} data-tone={status.kind === "error" ? "danger" : undefined}>{statusText}</span>
        <span className={styles.cardPath} title={path}>{path}</span>
      </div>
      <div className={styles.cardActions} onClick={(e) => e.stopPropagation()}>
        {actions.refresh && (
          <button type="button" className={styles.iconButton} aria-label={t("sheetsetDwg.refresh")} title={t("sheetsetDwg.refresh")}
            disabled={card.loading} onClick={p.onReload}>
            <RefreshCw size={16} aria-hidden />
          </button>
        )}
        {!card.loading && (
          <CardActionMenu {...p} />
        )}
        <button type="button" className={styles.iconButton} aria-label={t("sheetsetUi.openSource")} title={t("sheetsetUi.openSource")}
          disabled={inactive} onClick={open}>
          <ChevronRight size={16} aria-hidden />
        </button>
      </div>
    </article>
  );
}

function CardActionMenu(p: SheetSetCardItemProps) {
  const { card, lang } = p;
  const t = (key: string) => catalogueText(lang, key);
  const actions = cardActions(card);
  const rootRef = useRef<HTMLDivElement | null>(null);
  const buttonRef = useRef<HTMLButtonElement | null>(null);

  useEffect(() => {
    if (!p.menuOpen) return;
    rootRef.current?.querySelector<HTMLElement>('[role="menuitem"]:not([disabled])')?.focus();
    const onPress = (e: Event) => {
      if (!rootRef.current?.contains(e.target as Node | null)) p.setMenuOpen(false);
    };
    document.addEventListener("pointerdown", onPress, true);
    return () => document.removeEventListener("pointerdown", onPress, true);
  }, [p.menuOpen]); // eslint-disable-line react-hooks/exhaustive-deps -- one listener per opening; the props object is new on every render

  const run = (action: () => void) => () => {
    p.setMenuOpen(false);
    action();
  };
  const resetDisabled = p.printActive || p.resetRunning || !p.cadConnected;
  const onMenuKey = (e: KeyboardEvent) => {
    const items = [...(rootRef.current?.querySelectorAll<HTMLElement>('[role="menuitem"]:not([disabled])') ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    const move = (i: number) => {
      e.preventDefault();
      items[(i + items.length) % items.length]?.focus();
    };
    if (e.key === "ArrowDown") move(at + 1);
    else if (e.key === "ArrowUp") move(at - 1);
    else if (e.key === "Home") move(0);
    else if (e.key === "End") move(items.length - 1);
    else if (e.key === "Escape") {
      e.preventDefault();
      p.setMenuOpen(false);
      buttonRef.current?.focus();
    }
  };

  return (
    <div ref={rootRef} className={styles.menuRoot} data-dropdown-root="">
      <button ref={buttonRef} type="button" className={styles.iconButton} aria-haspopup="menu" aria-expanded={p.menuOpen}
        aria-label={sheetSetText("actions", lang)} title={sheetSetText("actions", lang)} onClick={() => p.setMenuOpen(!p.menuOpen)}>
        <MoreHorizontal size={16} aria-hidden />
      </button>
      {p.menuOpen && (
        <div role="menu" className={`${styles.menu} ${styles.menuRight}`} aria-label={sheetSetText("actions", lang)} onKeyDown={onMenuKey}>
          {actions.edit && (
            <button type="button" role="menuitem" className={styles.menuItem} disabled={p.printActive} onClick={run(p.onEdit)}>
              {t("sheetsetUi.editStructure")}
            </button>
          )}
          {actions.reset && (
            <button type="button" role="menuitem" className={styles.menuItem} disabled={resetDisabled}
              title={!p.cadConnected ? t("sheetsetUi.resetNeedsCad") : undefined} onClick={run(p.onReset)}>
              {t("sheetsetUi.resetStructure")}
            </button>
          )}
          {actions.properties && (
            <button type="button" role="menuitem" className={styles.menuItem} onClick={run(p.onProperties)}>
              {t(actions.properties === "virtual" ? "sheetsetUi.viewProperties" : "sheetsetUi.dstProperties")}
            </button>
          )}
          {actions.selectAll && (
            <button type="button" role="menuitem" className={styles.menuItem} onClick={run(p.onToggleAll)}>
              {t(actions.selectAll === "clear" ? "sheetsetUi.clearAllLayouts" : "sheetsetUi.selectAllLayouts")}
            </button>
          )}
          <div role="separator" className={styles.separator} />
          <button type="button" role="menuitem" className={`${styles.menuItem} ${styles.danger}`} onClick={run(p.onRemove)}>
            {t("sheetsetUi.removeSource")}
          </button>
        </div>
      )}
    </div>
  );
}
