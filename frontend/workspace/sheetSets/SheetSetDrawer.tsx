import { ChevronDown, ChevronRight, Info, X } from "lucide-react";
import { useEffect, useRef, type KeyboardEvent } from "react";

import { isDwgCardType, type SheetSetCard, type SheetSetPropertyTarget, type SheetSetSheetRow, type SnapshotSheet, type SnapshotSubset } from "./cardModel";
import { groupFullySelected } from "./cardSelection";
import { catalogueText } from "./catalogueText";
import { cardRows, indentDepth, sheetDisplayName, subsetSheetCount, treeBlocks, type TreeBlock } from "./sheetTree";
import { sheetSetText } from "./texts";
import styles from "./SheetSetDrawer.module.css";

export interface SheetSetDrawerProps {
  card: SheetSetCard;
  lang: string;
  viewMode: "card" | "compact";
  setViewMode(mode: "card" | "compact"): void;
  collapsed: Record<string, boolean>;
  toggleCollapsed(key: string): void;
  onClose(): void;
  onSelectAll(selected: boolean): void;
  onToggleGroup(groupId: string): void;
  onToggleSheet(sheetId: string): void;
  onProperties(nodeType: SheetSetPropertyTarget["nodeType"], nodeId: string): void;
}

/** The side drawer where the sheets of one card are picked, with the sheet-set tree. */
export function SheetSetDrawer(p: SheetSetDrawerProps) {
  const { card, lang } = p;
  const t = (key: string, values?: Record<string, string | number>) => catalogueText(lang, key, values);
  const panelRef = useRef<HTMLElement | null>(null);
  const rows = cardRows(card);
  const snapshot = card.snapshot;

  useEffect(() => {
    const opener = document.activeElement as HTMLElement | null;
    panelRef.current?.querySelector<HTMLElement>("[data-drawer-close]")?.focus();
    return () => {
      if (opener?.isConnected) opener.focus();
    };
  }, []);

  const propertyButton = (nodeType: SheetSetPropertyTarget["nodeType"], nodeId: string, name: string) => (
    <button type="button" className={styles.iconButton} aria-label={`${sheetSetText("properties", lang)}: ${name}`}
      title={sheetSetText("properties", lang)} onClick={(e) => { e.stopPropagation(); p.onProperties(nodeType, nodeId); }}>
      <Info size={14} aria-hidden />
    </button>
  );

  const sheetRow = (row: SheetSetSheetRow, snapshotSheet: SnapshotSheet | undefined, depth: number) => {
    const name = sheetDisplayName(card, row);
    const tooltip = !isDwgCardType(card.type) && row.layoutName ? t("sheetsetUi.layoutName", { name: row.layoutName }) : undefined;
    const onKey = (e: KeyboardEvent) => {
      if (e.target !== e.currentTarget) return;
      if (e.key === "Enter" || e.key === " ") {
        e.preventDefault();
        p.onToggleSheet(row.id);
      }
    };
    return (
      <div
        key={row.id}
        className={styles.sheet}
        role="checkbox"
        aria-checked={row.selected}
        tabIndex={0}
        title={tooltip}
        data-sheet-id={row.id}
        style={{ paddingLeft: `calc(${indentDepth(depth)} * 16px + 8px)` }}
        onClick={() => p.onToggleSheet(row.id)}
        onKeyDown={onKey}
      >
        <span className={styles.box} data-checked={row.selected || undefined} aria-hidden />
        <span className={styles.sheetName}>{name}</span>
        {p.viewMode === "card" && row.layoutName && !isDwgCardType(card.type) && <span className={styles.sheetMeta}>{row.layoutName}</span>}
        {snapshotSheet && propertyButton("sheet", row.id, name)}
      </div>
    );
  };

  const renderBlocks = (blocks: TreeBlock[], depth: number): React.ReactNode =>
    blocks.map((block, i) =>
      block.kind === "sheets" ? (
        <div key={`sheets-${i}`} className={styles.block}>
          {block.sheets.map((s) => {
            const row = rows.get(s.id);
            return row ? sheetRow(row, s, depth) : null;
          })}
        </div>
      ) : (
        subsetNode(block.subset, depth)
      ),
    );

  const subsetNode = (subset: SnapshotSubset, depth: number) => {
    const key = `${card.id}-${subset.id}`;
    const closed = p.collapsed[key] === true;
    const full = groupFullySelected(card, subset.id);
    return (
      <div key={subset.id} className={styles.subset} role="group" aria-label={subset.name} data-subset-id={subset.id}>
        <div className={styles.subsetRow} data-subset-row="" style={{ paddingLeft: `calc(${indentDepth(depth)} * 16px)` }}>
          <button type="button" className={styles.iconButton} aria-expanded={!closed} aria-label={subset.name} onClick={() => p.toggleCollapsed(key)}>
            {closed ? <ChevronRight size={14} aria-hidden /> : <ChevronDown size={14} aria-hidden />}
          </button>
          <span className={styles.subsetName}>{subset.name}</span>
          <span className={styles.count}>{subsetSheetCount(subset)}</span>
          {propertyButton("subset", subset.id, subset.name)}
          <button type="button" className={styles.groupButton} onClick={() => p.onToggleGroup(subset.id)}>
            {t(full ? "sheetsetUi.clearGroup" : "sheetsetUi.selectGroup")}
          </button>
        </div>
        {!closed && renderBlocks(snapshot ? treeBlocks(snapshot, subset, false) : [], depth + 1)}
      </div>
    );
  };

  const title = isDwgCardType(card.type) ? t("sheetsetDwg.selectionTitle") : t("sheetsetUi.selectionTitle");

  return (
    <div className={styles.layer} data-compact={p.viewMode === "compact" || undefined}>
      <div className={styles.backdrop} onClick={p.onClose} aria-hidden />
      <aside ref={panelRef} className={styles.panel} role="dialog" aria-modal="true" aria-labelledby="sheetset-drawer-title" data-drawer-card={card.id}>
        <header className={styles.header}>
          <div className={styles.headerText}>
            <h2 id="sheetset-drawer-title" className={styles.title}>{title}</h2>
            <div className={styles.cardName}>
              <span title={card.name}>{card.name}</span>
              {snapshot && propertyButton("sheetSet", snapshot.id, card.name)}
            </div>
          </div>
          <button type="button" className={styles.iconButton} data-drawer-close="" aria-label={sheetSetText("close", lang)} onClick={p.onClose}>
            <X size={16} aria-hidden />
          </button>
        </header>
        <div className={styles.toolbar}>
          <button type="button" className={styles.textButton} onClick={() => p.onSelectAll(true)}>{t("sheetsetUi.selectAll")}</button>
          <button type="button" className={styles.textButton} onClick={() => p.onSelectAll(false)}>{t("sheetsetUi.clearAll")}</button>
          <div className={styles.segments} role="radiogroup" aria-label={title}>
            <button type="button" role="radio" aria-checked={p.viewMode === "card"} onClick={() => p.setViewMode("card")}>{t("sheetsetUi.cardView")}</button>
            <button type="button" role="radio" aria-checked={p.viewMode === "compact"} onClick={() => p.setViewMode("compact")}>{t("sheetsetUi.compactView")}</button>
          </div>
        </div>
        <div className={styles.tree} role="group" aria-label={card.name}>
          {snapshot
            ? renderBlocks(treeBlocks(snapshot, snapshot, true), 0)
            : card.disciplines.map((group) => (
                <div key={group.id} className={styles.subset} role="group" aria-label={group.name || card.name}>
                  <div className={styles.subsetRow}>
                    <span className={styles.subsetName}>{group.name || card.name}</span>
                    <span className={styles.count}>{t("sheetsetDwg.layoutsCount", { count: group.sheets.length })}</span>
                    <button type="button" className={styles.groupButton} onClick={() => p.onToggleGroup(group.id)}>
                      {t(group.selected ? "sheetsetUi.clearGroup" : "sheetsetUi.selectGroup")}
                    </button>
                  </div>
                  <div className={styles.block}>{group.sheets.map((row) => sheetRow(row, undefined, 1))}</div>
                </div>
              ))}
        </div>
        <footer className={styles.footer}>
          <span className={styles.footerCount}>{`${t("sheetsetUi.selected")}${card.selectedCount}/${card.sheetCount}`}</span>
          <button type="button" className={styles.done} onClick={p.onClose}>{t("sheetsetUi.done")}</button>
        </footer>
      </aside>
    </div>
  );
}
