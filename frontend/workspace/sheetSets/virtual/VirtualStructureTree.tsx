import { ChevronDown, ChevronRight, FileText, Folder, FolderTree } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";

import { nextFrame } from "../../../frame/lib/frames";
import {
  ancestorsOf,
  autoScrollStep,
  dropTargetAt,
  isValidTarget,
  keyboardMoveTargets,
  lastVisibleRowOf,
  rootEnd,
  treeRows,
  type MoveTarget,
  type TreeRow,
} from "./structureTree";
import { moveNode, ROOT_ID, sheetCountsOf, subsetOf, sheetOf, sheetNodeNameOf, type VirtualSheetSetDocument } from "./virtualDocument";
import type { VirtualEditorModel } from "./useVirtualEditor";
import styles from "./VirtualSheetSetEditor.module.css";

const DRAG_THRESHOLD_PX = 5;
const EDGE_ZONE_PX = 32;
const HOVER_EXPAND_MS = 600;

interface KeyboardMove {
  id: string;
  targets: MoveTarget[];
  at: number;
}

interface PointerMove {
  id: string;
  pointerId: number;
  startX: number;
  startY: number;
  dragging: boolean;
  target: MoveTarget | null;
  lastY: number;
}

function nodeName(doc: VirtualSheetSetDocument, id: string, untitled: string): string {
  if (id === ROOT_ID) return doc.name || untitled;
  const subset = subsetOf(doc, id);
  if (subset) return subset.name || untitled;
  const sheet = sheetOf(doc, id);
  return (sheet && sheetNodeNameOf(sheet)) || untitled;
}

/** The structure as a keyboard-driven tree; nodes move by drag or by Space and the arrow keys. */
export function VirtualStructureTree({ model, onRename }: { model: VirtualEditorModel; onRename(id: string): void }) {
  const { t, shown: doc, collapsed, selectedId, select, setCollapsedFor, canEditStructure, view } = model;
  const rows = treeRows(doc, collapsed);
  const listRef = useRef<HTMLDivElement | null>(null);
  const [focusId, setFocusId] = useState(selectedId);
  const [keyMove, setKeyMove] = useState<KeyboardMove | null>(null);
  const [pointerTarget, setPointerTarget] = useState<MoveTarget | null>(null);
  const [pointerInvalid, setPointerInvalid] = useState(false);
  const [announcement, setAnnouncement] = useState("");
  const pointer = useRef<PointerMove | null>(null);
  const swallowClick = useRef(false);
  const hoverTimer = useRef<{ id: string; timer: ReturnType<typeof setTimeout> } | null>(null);
  const stopScroll = useRef<(() => void) | null>(null);
  const scrollByView = useRef<Record<string, number>>({});
  const untitled = t("virtualSheetSetEditor.untitled");
  const name = (id: string) => nodeName(model.result, id, untitled);
  const setMoving = model.setMoving;

  const focusRow = useCallback((id: string) => {
    setFocusId(id);
    nextFrame(() => listRef.current?.querySelector<HTMLElement>(`[data-row-id="${CSS.escape(id)}"]`)?.focus());
  }, []);

  useEffect(() => {
    if (!rows.some((r) => r.id === focusId)) setFocusId(selectedId);
  }, [rows, focusId, selectedId]);

  // Each view keeps its own scroll position.
  useLayoutEffect(() => {
    const list = listRef.current;
    if (list) list.scrollTop = scrollByView.current[view] ?? 0;
  }, [view]);

  const endPointerMove = useCallback(() => {
    pointer.current = null;
    stopScroll.current?.();
    stopScroll.current = null;
    if (hoverTimer.current) clearTimeout(hoverTimer.current.timer);
    hoverTimer.current = null;
    setPointerTarget(null);
    setPointerInvalid(false);
  }, []);

  const cancelMove = useCallback(
    (announce = true) => {
      const moving = keyMove?.id ?? pointer.current?.id;
      setKeyMove(null);
      endPointerMove();
      setMoving(false);
      if (announce && moving) setAnnouncement(t("virtualSheetSetEditor.treeMoveCancelled"));
    },
    [keyMove, endPointerMove, setMoving, t],
  );

  // A move ends when the window loses focus, editing stops, its node is gone or the view changes.
  const moveId = keyMove?.id ?? null;
  useEffect(() => {
    if (!moveId) return;
    if (!canEditStructure || !rows.some((r) => r.id === moveId)) cancelMove();
  }, [moveId, canEditStructure, rows, cancelMove]);
  useEffect(() => {
    const onBlur = () => {
      if (pointer.current?.dragging || keyMove) cancelMove();
    };
    window.addEventListener("blur", onBlur);
    return () => window.removeEventListener("blur", onBlur);
  }, [keyMove, cancelMove]);
  useEffect(() => () => cancelMove(false), [view]); // eslint-disable-line react-hooks/exhaustive-deps

  const expand = (id: string) => setCollapsedFor((set) => new Set([...set].filter((x) => x !== id)));
  const toggle = (row: TreeRow) => {
    const isCollapsed = collapsed.has(row.id);
    if (!isCollapsed && selectedId !== row.id && ancestorsOf(doc, selectedId).includes(row.id)) select(row.id);
    setCollapsedFor((set) => (isCollapsed ? new Set([...set].filter((x) => x !== row.id)) : new Set([...set, row.id])));
  };

  const drop = (id: string, target: MoveTarget) => {
    if (!isValidTarget(model.result, id, target)) return;
    expand(target.parentId);
    model.structuralEdit((d) => moveNode(d, id, target.parentId, target.index));
    select(id);
    setAnnouncement(t("virtualSheetSetEditor.treeMoveComplete", { name: name(id) }));
  };

  const targetText = (target: MoveTarget) => {
    switch (target.kind) {
      case "before":
        return t("virtualSheetSetEditor.treeMoveBefore", { name: name(target.rowId) });
      case "after":
        return t("virtualSheetSetEditor.treeMoveAfter", { name: name(target.rowId) });
      case "inside":
        return t("virtualSheetSetEditor.treeMoveInto", { name: name(target.rowId) });
      default:
        return t("virtualSheetSetEditor.dropAtRoot");
    }
  };

  const pickUp = (row: TreeRow) => {
    if (!canEditStructure || row.kind === "root") return;
    const targets = keyboardMoveTargets(doc, rows, row.id);
    if (targets.length === 0) {
      setAnnouncement(t("virtualSheetSetEditor.treeMoveInvalid"));
      return;
    }
    setKeyMove({ id: row.id, targets, at: 0 });
    setMoving(true);
    setAnnouncement(`${t("virtualSheetSetEditor.treeMovePicked", { name: name(row.id) })} ${targetText(targets[0]!)}`);
  };

  const stepTarget = (to: number) => {
    if (!keyMove) return;
    const at = Math.max(0, Math.min(keyMove.targets.length - 1, to));
    setKeyMove({ ...keyMove, at });
    const target = keyMove.targets[at];
    if (target) setAnnouncement(targetText(target));
  };

  const onMoveKey = (e: KeyboardEvent) => {
    if (!keyMove) return false;
    const target = keyMove.targets[keyMove.at];
    const refresh = (next: ReadonlySet<string>) => {
      const again = keyboardMoveTargets(doc, treeRows(doc, next), keyMove.id);
      const keep = again.findIndex((x) => target && x.kind === target.kind && x.rowId === target.rowId);
      setKeyMove({ ...keyMove, targets: again, at: Math.max(0, keep) });
    };
    switch (e.key) {
      case "ArrowUp":
      case "ArrowLeft":
        if (e.key === "ArrowLeft" && target?.kind === "inside" && !collapsed.has(target.rowId)) {
          const next = new Set([...collapsed, target.rowId]);
          setCollapsedFor(() => next);
          refresh(next);
        } else stepTarget(keyMove.at - 1);
        break;
      case "ArrowDown":
      case "ArrowRight":
        if (e.key === "ArrowRight" && target?.kind === "inside" && collapsed.has(target.rowId)) {
          const next = new Set([...collapsed].filter((x) => x !== target.rowId));
          setCollapsedFor(() => next);
          refresh(next);
        } else stepTarget(keyMove.at + 1);
        break;
      case "Home":
        stepTarget(0);
        break;
      case "End":
        stepTarget(keyMove.targets.length - 1);
        break;
      case "Enter":
      case " ":
        if (target) drop(keyMove.id, target);
        setKeyMove(null);
        setMoving(false);
        focusRow(keyMove.id);
        break;
      case "Escape":
        cancelMove();
        focusRow(keyMove.id);
        break;
      default:
        return true;
    }
    return true;
  };

  const onRowKeyDown = (e: KeyboardEvent, row: TreeRow, index: number) => {
    if (keyMove) {
      if (onMoveKey(e)) {
        e.preventDefault();
        e.stopPropagation();
      }
      return;
    }
    const go = (i: number) => {
      const next = rows[Math.max(0, Math.min(rows.length - 1, i))];
      if (next) {
        select(next.id);
        focusRow(next.id);
      }
    };
    const isGroup = row.kind !== "sheet";
    switch (e.key) {
      case "ArrowDown":
        go(index + 1);
        break;
      case "ArrowUp":
        go(index - 1);
        break;
      case "Home":
        go(0);
        break;
      case "End":
        go(rows.length - 1);
        break;
      case "ArrowRight":
        if (isGroup && collapsed.has(row.id)) toggle(row);
        else if (isGroup && rows[index + 1]?.depth === row.depth + 1) go(index + 1);
        break;
      case "ArrowLeft":
        if (isGroup && !collapsed.has(row.id)) toggle(row);
        else if (row.parentId) {
          const parent = rows.findIndex((r) => r.id === row.parentId);
          if (parent >= 0) go(parent);
        }
        break;
      case "Enter":
        if (isGroup) toggle(row);
        break;
      case "F2":
        if (model.readOnly) return;
        onRename(row.id);
        break;
      case " ":
        pickUp(row);
        break;
      default:
        return;
    }
    e.preventDefault();
  };

  // Pointer moves: a press on a row that travels 5 px picks the row up.
  const targetAtPoint = (x: number, y: number): MoveTarget | null => {
    const element = document.elementFromPoint(x, y) as HTMLElement | null;
    const rowElement = element?.closest<HTMLElement>("[data-row-id]");
    if (rowElement) {
      const row = rows.find((r) => r.id === rowElement.dataset.rowId);
      if (!row) return null;
      const box = rowElement.getBoundingClientRect();
      return dropTargetAt(doc, row, box.height > 0 ? (y - box.top) / box.height : 0.5);
    }
    if (element?.closest("[data-tree-tail]")) return rootEnd(doc);
    return null;
  };

  const autoScroll = () => {
    const list = listRef.current;
    const p = pointer.current;
    if (!list || !p?.dragging) return;
    const box = list.getBoundingClientRect();
    const top = box.top + EDGE_ZONE_PX - p.lastY;
    const bottom = p.lastY - (box.bottom - EDGE_ZONE_PX);
    if (top > 0) list.scrollTop -= autoScrollStep(top);
    else if (bottom > 0) list.scrollTop += autoScrollStep(bottom);
    stopScroll.current = nextFrame(autoScroll);
  };

  const onPointerDown = (e: PointerEvent, row: TreeRow) => {
    if (!canEditStructure || e.button !== 0 || row.kind === "root") return;
    if ((e.target as HTMLElement).closest("button, input, textarea")) return;
    pointer.current = { id: row.id, pointerId: e.pointerId, startX: e.clientX, startY: e.clientY, dragging: false, target: null, lastY: e.clientY };
  };

  const onPointerMove = (e: PointerEvent) => {
    const p = pointer.current;
    if (!p || e.pointerId !== p.pointerId) return;
    p.lastY = e.clientY;
    if (!p.dragging) {
      if (Math.hypot(e.clientX - p.startX, e.clientY - p.startY) < DRAG_THRESHOLD_PX) return;
      p.dragging = true;
      setMoving(true);
      listRef.current?.setPointerCapture?.(e.pointerId);
      stopScroll.current = nextFrame(autoScroll);
    }
    const target = targetAtPoint(e.clientX, e.clientY);
    p.target = target;
    setPointerTarget(target);
    setPointerInvalid(!!target && !isValidTarget(model.result, p.id, target));
    const inside = target?.kind === "inside" && collapsed.has(target.rowId) ? target.rowId : null;
    if (hoverTimer.current?.id !== inside) {
      if (hoverTimer.current) clearTimeout(hoverTimer.current.timer);
      hoverTimer.current = inside ? { id: inside, timer: setTimeout(() => expand(inside), HOVER_EXPAND_MS) } : null;
    }
  };

  const onPointerUp = (e: PointerEvent) => {
    const p = pointer.current;
    if (!p || e.pointerId !== p.pointerId) return;
    if (p.dragging) {
      swallowClick.current = true;
      if (p.target) drop(p.id, p.target);
      setMoving(false);
    }
    endPointerMove();
  };

  const onPointerCancel = () => {
    if (pointer.current?.dragging) cancelMove();
    else endPointerMove();
  };

  const keyTarget = keyMove ? keyMove.targets[keyMove.at] ?? null : null;
  const mark = keyTarget ?? pointerTarget;
  const markRow = mark ? (mark.kind === "after" && subsetOf(doc, mark.rowId) ? lastVisibleRowOf(rows, mark.rowId) : mark.rowId) : null;
  const markKind = mark ? (mark.kind === "rootEnd" ? "tail" : mark.kind) : null;
  const movingId = keyMove?.id ?? (pointer.current?.dragging ? pointer.current.id : null);

  return (
    <div className={styles.treeWrap}>
      <div
        ref={listRef}
        role="tree"
        aria-label={t("virtualSheetSetEditor.structureView")}
        className={styles.tree}
        data-moving={movingId ? "true" : undefined}
        onScroll={(e) => (scrollByView.current[view] = e.currentTarget.scrollTop)}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerCancel}
        onLostPointerCapture={() => pointer.current?.dragging && cancelMove()}
        onClickCapture={(e) => {
          if (swallowClick.current) {
            swallowClick.current = false;
            e.stopPropagation();
            e.preventDefault();
          }
        }}
      >
        {rows.map((row, index) => {
          const counts = row.kind !== "sheet" ? sheetCountsOf(doc, row.id) : null;
          const isGroup = row.kind !== "sheet";
          const open = isGroup && !collapsed.has(row.id);
          const label = row.kind === "root" ? doc.name || untitled : row.name || untitled;
          return (
            <div
              key={row.id}
              role="treeitem"
              aria-level={row.depth + 1}
              aria-selected={row.id === selectedId}
              aria-expanded={isGroup ? open : undefined}
              tabIndex={row.id === focusId ? 0 : -1}
              data-row-id={row.id}
              data-kind={row.kind}
              data-missing={row.missing || undefined}
              data-moving={row.id === movingId || undefined}
              data-mark={row.id === markRow && markKind !== "tail" ? markKind : undefined}
              data-invalid={row.id === markRow && pointerInvalid ? "true" : undefined}
              className={styles.row}
              style={{ paddingInlineStart: 8 + Math.min(row.depth, 8) * 16 }}
              onFocus={() => setFocusId(row.id)}
              onClick={() => select(row.id)}
              onDoubleClick={() => !model.readOnly && onRename(row.id)}
              onKeyDown={(e) => onRowKeyDown(e, row, index)}
              onPointerDown={(e) => onPointerDown(e, row)}
            >
              {isGroup ? (
                <button
                  type="button"
                  tabIndex={-1}
                  className={styles.twisty}
                  aria-label={open ? t("virtualSheetSetEditor.collapse") : t("virtualSheetSetEditor.expand")}
                  title={open ? t("virtualSheetSetEditor.collapse") : t("virtualSheetSetEditor.expand")}
                  onClick={(e) => {
                    e.stopPropagation();
                    toggle(row);
                  }}
                >
                  {open ? <ChevronDown size={14} aria-hidden /> : <ChevronRight size={14} aria-hidden />}
                </button>
              ) : (
                <span className={styles.twistySpace} aria-hidden />
              )}
              {row.kind === "root" ? <FolderTree size={16} aria-hidden /> : row.kind === "subset" ? <Folder size={16} aria-hidden /> : <FileText size={16} aria-hidden />}
              <span className={styles.rowName} title={label}>
                {label}
              </span>
              {counts && (
                <span className={styles.rowCount}>
                  {t("virtualSheetSetEditor.pageCount", { count: counts.available })}
                  {counts.missing > 0 && (
                    <span className={styles.missingPill}>
                      {counts.missing} {t("virtualSheetSetEditor.missing")}
                    </span>
                  )}
                </span>
              )}
              {row.missing && <span className={styles.missingPill}>{t("virtualSheetSetEditor.missing")}</span>}
            </div>
          );
        })}
        <div className={styles.treeTail} data-tree-tail data-mark={markKind === "tail" ? "tail" : undefined} aria-hidden />
      </div>
      <p className={styles.treeHint}>{t("virtualSheetSetEditor.treeKeyboardHelp")}</p>
      <div className={styles.srOnly} role="status" aria-live="polite" data-testid="tree-announcement">
        {announcement}
      </div>
    </div>
  );
}
