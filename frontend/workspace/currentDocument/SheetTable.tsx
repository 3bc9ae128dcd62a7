import { ChevronDown, ChevronUp, TriangleAlert } from "lucide-react";
import { observeElementRect, useVirtualizer } from "@tanstack/react-virtual";
import { memo, useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { createPortal } from "react-dom";

import { Checkbox } from "../../frame/widgets/fields";
import { Select } from "../../frame/widgets/Select";
import type { PaperRecord } from "../../plot/types";
import { useLatest } from "../mainWindow/useLatest";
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

/** The height of one body row (the `--pv-row` token); rows are never taller. */
const ROW_HEIGHT = 32;
/** Rows drawn beyond each edge of the view, so a quick scroll shows no blank band. */
const OVERSCAN = 8;

/**
 * The card's size as the virtualizer sees it. A card that has no layout yet (a window not
 * shown, a document without layout) measures 0 × 0 and would show no row at all; it shows a
 * window's height of rows instead until it is measured.
 */
const observeCardRect: typeof observeElementRect = (instance, cb) =>
  observeElementRect(instance, (rect) =>
    cb(rect.height > 0 ? rect : { width: rect.width, height: typeof window === "undefined" ? 800 : window.innerHeight }),
  );

type Columns = SheetTableProps["columns"];

interface RowHandlers {
  click(e: MouseEvent, row: RecognizedSheet): void;
  contextMenu(e: MouseEvent, row: RecognizedSheet): void;
  toggle(row: RecognizedSheet): void;
  paper(row: RecognizedSheet, paper: string): void;
}

interface SheetRowProps {
  row: RecognizedSheet;
  index: number;
  lang: string;
  columns: Columns;
  paperOptions: ReadonlyArray<{ value: string; label: string }>;
  on: RowHandlers;
}

/** One frame's row; it renders again only when its own row, position or the table's settings change. */
const SheetRow = memo(function SheetRow({ row, index, lang, columns, paperOptions, on }: SheetRowProps) {
  return (
    <tr
      data-row-id={row.id}
      data-selected={row.selected || undefined}
      aria-selected={row.selected}
      aria-rowindex={index + 2}
      onClick={(e) => on.click(e, row)}
      onContextMenu={(e) => on.contextMenu(e, row)}
    >
      <td className={styles.checkCell} onClick={(e) => e.stopPropagation()}>
        <Checkbox checked={row.selected} onChange={() => on.toggle(row)} label={cdText("selectRow", lang, { id: row.seq })} labelHidden />
      </td>
      <td className={styles.numeric}>{row.seq || String(index + 1).padStart(2, "0")}</td>
      <td className={styles.nameCell} title={row.name}>
        {row.name || "-"}
      </td>
      {columns.frameSize && <td className={styles.numeric}>{frameSizeText(row)}</td>}
      {columns.ratio && <td className={styles.numeric}>{scaleText(row.scale)}</td>}
      {columns.paper && (
        <td className={styles.paperCell} onClick={(e) => e.stopPropagation()}>
          <span className={styles.paperSelect}>
            {row.unmatched && <TriangleAlert size={14} className={styles.warnIcon} aria-hidden />}
            <Select
              size="table"
              value={row.paperName}
              options={paperOptions}
              placeholder="--"
              error={row.unmatched}
              ariaLabel={`${cdText("colPaper", lang)} ${row.seq}`}
              onChange={(paper) => on.paper(row, paper)}
            />
          </span>
        </td>
      )}
      {columns.space && <td>{row.layout || "Model"}</td>}
      {columns.status && (
        <td>
          <span className={styles.pill} data-status={row.status}>
            {cdText(STATUS_KEY[row.status] ?? "statusPending", lang)}
          </span>
        </td>
      )}
    </tr>
  );
});

/** Keeps the band's height where rows are not drawn; absent when it would be empty. */
function Spacer({ height, span }: { height: number; span: number }) {
  if (height <= 0) return null;
  return (
    <tr aria-hidden="true" data-spacer="" style={{ height }}>
      <td colSpan={span} />
    </tr>
  );
}

/**
 * The recognised frames: selection, sorting, a paper per row and a right-click paper menu.
 * Only the rows in view (and a few beyond) are drawn, so a drawing of thousands of frames
 * lists, sorts and follows a publish as quickly as one of ten.
 */
export function SheetTable(p: SheetTableProps) {
  const anchor = useRef<string | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const tableRef = useRef<HTMLDivElement | null>(null);
  const latest = useLatest(p);
  const selectedCount = useMemo(() => p.rows.filter((r) => r.selected).length, [p.rows]);
  // Rows compare their settings by identity; these are rebuilt only when their content changes.
  const paperList = [...new Set(p.papers.map((x) => x.localeName.trim()).filter(Boolean))].join("\n");
  const paperNames = useMemo(() => (paperList === "" ? [] : paperList.split("\n")), [paperList]);
  const paperOptions = useMemo(() => paperNames.map((n) => ({ value: n, label: n })), [paperNames]);
  const { frameSize, ratio, paper, space, status } = p.columns;
  const columns = useMemo(() => ({ frameSize, ratio, paper, space, status }), [frameSize, ratio, paper, space, status]);

  // One set of handlers for the table's life: they read the newest rows and callbacks, so a
  // row's props change only with the row itself.
  const on = useMemo<RowHandlers>(
    () => ({
      click: (e, row) => {
        const { rows, onToggleRow } = latest.current;
        if (e.shiftKey && anchor.current) {
          for (const id of rangeIds(rows, anchor.current, row.id)) {
            if (!rows.find((r) => r.id === id)?.selected) onToggleRow(id);
          }
        } else {
          onToggleRow(row.id);
        }
        anchor.current = row.id;
      },
      contextMenu: (e, row) => {
        e.preventDefault();
        const targets = contextTargets(latest.current.rows, row.id);
        if (targets.selectOnly) latest.current.onSelectOnly(row.id);
        setMenu({ x: e.clientX, y: e.clientY, ids: targets.ids });
      },
      toggle: (row) => {
        latest.current.onToggleRow(row.id);
        anchor.current = row.id;
      },
      paper: (row, paper) => latest.current.onPaperChange([row.id], paper, false),
    }),
    [latest],
  );

  const virtualizer = useVirtualizer({
    count: p.rows.length,
    getScrollElement: () => tableRef.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: OVERSCAN,
    getItemKey: (index) => p.rows[index]?.id ?? index,
    observeElementRect: observeCardRect,
  });
  const items = virtualizer.getVirtualItems();
  const before = items.length > 0 ? items[0]!.start : 0;
  const after = items.length > 0 ? virtualizer.getTotalSize() - items[items.length - 1]!.end : 0;
  const span = 3 + Object.values(columns).filter(Boolean).length;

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
      <table className={styles.table} aria-label={cdText("activeDocument", p.lang)} aria-rowcount={p.rows.length + 1}>
        <thead>
          <tr aria-rowindex={1}>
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
          <Spacer height={before} span={span} />
          {/* Rows are keyed by their place in the view: a sort or a scroll then fills the rows
              already drawn with other frames instead of building new ones. */}
          {items.map((item) => {
            const row = p.rows[item.index]!;
            return <SheetRow key={item.index} row={row} index={item.index} lang={p.lang} columns={columns} paperOptions={paperOptions} on={on} />;
          })}
          <Spacer height={after} span={span} />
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

/** The paper every targeted row shares, looked up once per row: the menu may target thousands. */
function commonPaper(rows: readonly RecognizedSheet[], ids: readonly string[]): string | null {
  const targets = new Set(ids);
  const papers = new Set(rows.filter((r) => targets.has(r.id)).map((r) => r.paperName));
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
