import { ChevronDown, ChevronUp, TriangleAlert } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { createPortal } from "react-dom";

import { Checkbox } from "../../frame/widgets/fields";
import { Select } from "../../frame/widgets/Select";
import type { PaperRecord } from "../../plot/types";
import type { RecognizedSheet } from "../recognition/recognizedSheet";
import { contextTargets, rangeIds } from "./currentDocumentRules";
import { cdText, type CurrentDocumentTextKey } from "./texts";
import styles from "./ModelSpacePrintPage.module.css";

export interface SheetTableProps {
  rows: RecognizedSheet[];
  lang: string;
  papers: readonly PaperRecord[];
  columns: { frameSize: boolean; ratio: boolean; paper: boolean; space: boolean; status: boolean };
  sortCol: number;
  sortAsc: boolean;
  onSort(column: number): void;
  isAllSelected: boolean;
  onToggleAll(selected: boolean): void;
  onToggleRow(id: string): void;
  onSelectOnly(id: string): void;
  /** A paper chosen for rows; `fromMenu` when the right-click menu chose it. */
  onPaperChange(ids: string[], paper: string, fromMenu: boolean): void;
}

const STATUS_KEY: Record<string, CurrentDocumentTextKey> = {
  pending: "statusPending",
  printing: "statusPrinting",
  printed: "statusPrinted",
  cancelled: "statusCancelled",
  failed: "statusFailed",
};

const frameSizeText = (row: RecognizedSheet) =>
  row.frameSize ? row.frameSize : row.frameWidth ? `${Math.round(row.frameWidth)} × ${Math.round(row.frameHeight)} mm` : "-";

const scaleText = (scale: unknown) => (typeof scale === "number" && Number.isFinite(scale) ? scale.toFixed(2) : "0.00");

interface MenuState {
  x: number;
  y: number;
  ids: string[];
}

/** The recognised frames: selection, sorting, a paper per row and a right-click paper menu. */
export function SheetTable(p: SheetTableProps) {
  const anchor = useRef<string | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const tableRef = useRef<HTMLDivElement | null>(null);
  const selectedCount = p.rows.filter((r) => r.selected).length;
  const paperNames = [...new Set(p.papers.map((x) => x.localeName.trim()).filter(Boolean))];
  const paperOptions = paperNames.map((n) => ({ value: n, label: n }));

  const click = (e: MouseEvent, row: RecognizedSheet) => {
    if (e.shiftKey && anchor.current) {
      for (const id of rangeIds(p.rows, anchor.current, row.id)) {
        if (!p.rows.find((r) => r.id === id)?.selected) p.onToggleRow(id);
      }
    } else {
      p.onToggleRow(row.id);
    }
    anchor.current = row.id;
  };

  const contextMenu = (e: MouseEvent, row: RecognizedSheet) => {
    e.preventDefault();
    const targets = contextTargets(p.rows, row.id);
    if (targets.selectOnly) p.onSelectOnly(row.id);
    setMenu({ x: e.clientX, y: e.clientY, ids: targets.ids });
  };

  const keyDown = (e: KeyboardEvent) => {
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "a") {
      e.preventDefault();
      e.stopPropagation();
      p.onToggleAll(true);
    }
  };

  const header = (column: number, key: CurrentDocumentTextKey, numeric = false) => {
    const sorted = p.sortCol === column;
    return (
      <th scope="col" aria-sort={sorted ? (p.sortAsc ? "ascending" : "descending") : "none"} className={numeric ? styles.numeric : undefined}>
        <button type="button" className={styles.sortButton} onClick={() => p.onSort(column)}>
          {cdText(key, p.lang)}
          {sorted && (p.sortAsc ? <ChevronUp size={14} aria-hidden /> : <ChevronDown size={14} aria-hidden />)}
        </button>
      </th>
    );
  };

  return (
    <div className={styles.tableCard} ref={tableRef} onKeyDown={keyDown}>
      <table className={styles.table} aria-label={cdText("activeDocument", p.lang)} aria-rowcount={p.rows.length}>
        <thead>
          <tr>
            <th scope="col" className={styles.checkCell}>
              <Checkbox
                checked={p.isAllSelected ? true : selectedCount > 0 ? "mixed" : false}
                onChange={(next) => p.onToggleAll(next)}
                label={cdText("selectAll", p.lang)}
                labelHidden
              />
            </th>
            {header(1, "colId", true)}
            {header(2, "colName")}
            {p.columns.frameSize && header(3, "colFrameSize", true)}
            {p.columns.ratio && header(4, "colScale", true)}
            {p.columns.paper && header(5, "colPaper")}
            {p.columns.space && header(6, "colSpace")}
            {p.columns.status && header(7, "colStatus")}
          </tr>
        </thead>
        <tbody>
          {p.rows.map((row, i) => (
            <tr
              key={row.id}
              data-row-id={row.id}
              data-selected={row.selected || undefined}
              aria-selected={row.selected}
              onClick={(e) => click(e, row)}
              onContextMenu={(e) => contextMenu(e, row)}
            >
              <td className={styles.checkCell} onClick={(e) => e.stopPropagation()}>
                <Checkbox
                  checked={row.selected}
                  onChange={() => {
                    p.onToggleRow(row.id);
                    anchor.current = row.id;
                  }}
                  label={cdText("selectRow", p.lang, { id: row.seq })}
                  labelHidden
                />
              </td>
              <td className={styles.numeric}>{row.seq || String(i + 1).padStart(2, "0")}</td>
              <td className={styles.nameCell} title={row.name}>
                {row.name || "-"}
              </td>
              {p.columns.frameSize && <td className={styles.numeric}>{frameSizeText(row)}</td>}
              {p.columns.ratio && <td className={styles.numeric}>{scaleText(row.scale)}</td>}
              {p.columns.paper && (
                <td className={styles.paperCell} onClick={(e) => e.stopPropagation()}>
                  <span className={styles.paperSelect}>
                    {row.unmatched && <TriangleAlert size={14} className={styles.warnIcon} aria-hidden />}
                    <Select
                      size="table"
                      value={row.paperName}
                      options={paperOptions}
                      placeholder="--"
                      error={row.unmatched}
                      ariaLabel={`${cdText("colPaper", p.lang)} ${row.seq}`}
                      onChange={(paper) => p.onPaperChange([row.id], paper, false)}
                    />
                  </span>
                </td>
              )}
              {p.columns.space && <td>{row.layout || "Model"}</td>}
              {p.columns.status && (
                <td>
                  <span className={styles.pill} data-status={row.status}>
                    {cdText(STATUS_KEY[row.status] ?? "statusPending", p.lang)}
                  </span>
                </td>
              )}
            </tr>
          ))}
        </tbody>
      </table>
      {menu && (
        <PaperMenu
          menu={menu}
          lang={p.lang}
          papers={paperNames}
          common={commonPaper(p.rows, menu.ids)}
          onClose={() => setMenu(null)}
          onChoose={(paper) => {
            setMenu(null);
            p.onPaperChange(menu.ids, paper, true);
          }}
        />
      )}
    </div>
  );
}

function commonPaper(rows: readonly RecognizedSheet[], ids: readonly string[]): string | null {
  const papers = new Set(rows.filter((r) => ids.includes(r.id)).map((r) => r.paperName));
  return papers.size === 1 ? [...papers][0]! : null;
}

function PaperMenu(props: { menu: MenuState; lang: string; papers: string[]; common: string | null; onClose(): void; onChoose(p: string): void }) {
  const ref = useRef<HTMLDivElement | null>(null);
  const [open, setOpen] = useState(false);
  const { onClose } = props;
  useEffect(() => {
    const down = (e: Event) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onClose();
    };
    const key = (e: globalThis.KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        onClose();
      }
    };
    document.addEventListener("pointerdown", down, true);
    document.addEventListener("scroll", down, true);
    window.addEventListener("resize", onClose);
    document.addEventListener("keydown", key, true);
    return () => {
      document.removeEventListener("pointerdown", down, true);
      document.removeEventListener("scroll", down, true);
      window.removeEventListener("resize", onClose);
      document.removeEventListener("keydown", key, true);
    };
  }, [onClose]);
  const moveFocus = (e: KeyboardEvent<HTMLDivElement>) => {
    const items = [...(ref.current?.querySelectorAll<HTMLButtonElement>("[data-paper-item]") ?? [])];
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    const go = (i: number) => items[(i + items.length) % items.length]?.focus();
    if (e.key === "ArrowDown") go(at + 1);
    else if (e.key === "ArrowUp") go(at - 1);
    else if (e.key === "Home") go(0);
    else if (e.key === "End") go(items.length - 1);
    else if (e.key === "ArrowLeft") {
      setOpen(false);
      ref.current?.querySelector<HTMLButtonElement>("[data-menu-item]")?.focus();
    } else return;
    e.preventDefault();
  };
  return createPortal(
    <div ref={ref} className={styles.menu} role="menu" style={{ left: props.menu.x, top: props.menu.y }} onKeyDown={moveFocus}>
      <button
        type="button"
        role="menuitem"
        data-menu-item
        aria-haspopup="menu"
        aria-expanded={open}
        className={styles.menuItem}
        onClick={() => setOpen(true)}
        onMouseEnter={() => setOpen(true)}
        onKeyDown={(e) => {
          if (e.key === "ArrowRight" || e.key === "Enter") {
            e.preventDefault();
            setOpen(true);
            requestFocusFirst(ref.current);
          }
        }}
      >
        {cdText("changePaper", props.lang, { count: props.menu.ids.length })}
      </button>
      {open && (
        <div role="menu" className={styles.submenu} aria-label={cdText("colPaper", props.lang)}>
          {props.papers.map((name) => (
            <button
              key={name}
              type="button"
              role="menuitemradio"
              aria-checked={props.common === name}
              data-paper-item
              className={styles.menuItem}
              onClick={() => props.onChoose(name)}
            >
              {name}
            </button>
          ))}
        </div>
      )}
    </div>,
    document.body,
  );
}

function requestFocusFirst(root: HTMLElement | null) {
  setTimeout(() => root?.querySelector<HTMLButtonElement>("[data-paper-item]")?.focus(), 0);
}
