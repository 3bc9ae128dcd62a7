import { ChevronDown, ChevronRight, FileText, Folder, FolderTree } from "lucide-react";
import type { KeyboardEvent, PointerEvent } from "react";

import type { TreeRow } from "./structureTree";
import type { VirtualEditorModel } from "./useVirtualEditor";
import styles from "./VirtualSheetSetEditor.module.css";

export interface StructureTreeRowProps {
  row: TreeRow;
  label: string;
  /** Available and missing sheets under a group; null for a sheet. */
  counts: { available: number; missing: number } | null;
  open: boolean;
  selected: boolean;
  focused: boolean;
  moving: boolean;
  /** The drop mark on this row, and whether the drop there is refused. */
  mark: string | undefined;
  invalid: boolean;
  t: VirtualEditorModel["t"];
  onFocus(): void;
  onSelect(): void;
  onRename(): void;
  onToggle(): void;
  onKeyDown(e: KeyboardEvent): void;
  onPointerDown(e: PointerEvent): void;
}

/** One node of the structure tree: its twisty, icon, name, sheet counts and missing marker. */
export function StructureTreeRow(p: StructureTreeRowProps) {
  const { row, t } = p;
  const isGroup = row.kind !== "sheet";
  return (
    <div
      role="treeitem"
      aria-level={row.depth + 1}
      aria-selected={p.selected}
      aria-expanded={isGroup ? p.open : undefined}
      tabIndex={p.focused ? 0 : -1}
      data-row-id={row.id}
      data-kind={row.kind}
      data-missing={row.missing || undefined}
      data-moving={p.moving || undefined}
      data-mark={p.mark}
      data-invalid={p.invalid ? "true" : undefined}
      className={styles.row}
      style={{ paddingInlineStart: 8 + Math.min(row.depth, 8) * 16 }}
      onFocus={p.onFocus}
      onClick={p.onSelect}
      onDoubleClick={p.onRename}
      onKeyDown={p.onKeyDown}
      onPointerDown={p.onPointerDown}
    >
      {isGroup ? (
        <button
          type="button"
          tabIndex={-1}
          className={styles.twisty}
          aria-label={p.open ? t("virtualSheetSetEditor.collapse") : t("virtualSheetSetEditor.expand")}
          title={p.open ? t("virtualSheetSetEditor.collapse") : t("virtualSheetSetEditor.expand")}
          onClick={(e) => {
            e.stopPropagation();
            p.onToggle();
          }}
        >
          {p.open ? <ChevronDown size={14} aria-hidden /> : <ChevronRight size={14} aria-hidden />}
        </button>
      ) : (
        <span className={styles.twistySpace} aria-hidden />
      )}
      {row.kind === "root" ? <FolderTree size={16} aria-hidden /> : row.kind === "subset" ? <Folder size={16} aria-hidden /> : <FileText size={16} aria-hidden />}
      <span className={styles.rowName} title={p.label}>
        {p.label}
      </span>
      {p.counts && (
        <span className={styles.rowCount}>
          {t("virtualSheetSetEditor.pageCount", { count: p.counts.available })}
          {p.counts.missing > 0 && (
            <span className={styles.missingPill}>
              {p.counts.missing} {t("virtualSheetSetEditor.missing")}
            </span>
          )}
        </span>
      )}
      {row.missing && <span className={styles.missingPill}>{t("virtualSheetSetEditor.missing")}</span>}
    </div>
  );
}
