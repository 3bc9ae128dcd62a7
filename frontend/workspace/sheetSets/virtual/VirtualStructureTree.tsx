import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";

import { nextFrame } from "../../../frame/lib/frames";
import { ancestorsOf, isValidTarget, lastVisibleRowOf, treeRows, type MoveTarget, type TreeRow } from "./structureTree";
import { moveNode, sheetCountsOf, subsetOf } from "./virtualDocument";
import type { VirtualEditorModel } from "./useVirtualEditor";
import { moveTargetText, nodeName } from "./treeMoveText";
import { StructureTreeRow } from "./StructureTreeRow";
import { useTreeKeyboardMove } from "./useTreeKeyboardMove";
import { useTreePointerMove } from "./useTreePointerMove";
import styles from "./VirtualSheetSetEditor.module.css";

/** The structure as a keyboard-driven tree; nodes move by drag or by Space and the arrow keys. */
export function VirtualStructureTree({ model, onRename }: { model: VirtualEditorModel; onRename(id: string): void }) {
  const { t, shown: doc, collapsed, selectedId, select, setCollapsedFor, canEditStructure, view } = model;
  const rows = treeRows(doc, collapsed);
  const listRef = useRef<HTMLDivElement | null>(null);
  const [focusId, setFocusId] = useState(selectedId);
  const [announcement, setAnnouncement] = useState("");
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

  const pointer = useTreePointerMove({ listRef, rows, doc, result: model.result, collapsed, canEditStructure, setMoving, drop, expand });
  const keyboard = useTreeKeyboardMove({
    doc,
    rows,
    collapsed,
    canEditStructure,
    setCollapsedFor,
    setMoving,
    drop,
    cancel: () => cancelMove(),
    focusRow,
    announce: setAnnouncement,
    targetText: (target) => moveTargetText(t, name, target),
    pickedText: (id) => t("virtualSheetSetEditor.treeMovePicked", { name: name(id) }),
    invalidText: () => t("virtualSheetSetEditor.treeMoveInvalid"),
  });
  const { keyMove, setKeyMove } = keyboard;
  const { end: endPointerMove, pressedId, dragging } = pointer;

  const cancelMove = useCallback(
    (announce = true) => {
      const moving = keyMove?.id ?? pressedId();
      setKeyMove(null);
      endPointerMove();
      setMoving(false);
      if (announce && moving) setAnnouncement(t("virtualSheetSetEditor.treeMoveCancelled"));
    },
    [keyMove, setKeyMove, pressedId, endPointerMove, setMoving, t],
  );

  // A move ends when the window loses focus, editing stops, its node is gone or the view changes.
  const moveId = keyMove?.id ?? null;
  useEffect(() => {
    if (!moveId) return;
    if (!canEditStructure || !rows.some((r) => r.id === moveId)) cancelMove();
  }, [moveId, canEditStructure, rows, cancelMove]);
  useEffect(() => {
    const onBlur = () => {
      if (dragging() || keyMove) cancelMove();
    };
    window.addEventListener("blur", onBlur);
    return () => window.removeEventListener("blur", onBlur);
  }, [keyMove, dragging, cancelMove]);
  useEffect(() => () => cancelMove(false), [view]); // eslint-disable-line react-hooks/exhaustive-deps -- a change of view ends the move; cancelMove changes with every step of it

  const onRowKeyDown = (e: KeyboardEvent, row: TreeRow, index: number) => {
    if (keyMove) {
      if (keyboard.onMoveKey(e)) {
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
        keyboard.pickUp(row);
        break;
      default:
        return;
    }
    e.preventDefault();
  };

  const keyTarget = keyMove ? keyMove.targets[keyMove.at] ?? null : null;
  const mark = keyTarget ?? pointer.target;
  const markRow = mark ? (mark.kind === "after" && subsetOf(doc, mark.rowId) ? lastVisibleRowOf(rows, mark.rowId) : mark.rowId) : null;
  const markKind = mark ? (mark.kind === "rootEnd" ? "tail" : mark.kind) : null;
  const movingId = keyMove?.id ?? pointer.draggingId;

  return (
    <div className={styles.treeWrap}>
      <div
        ref={listRef}
        role="tree"
        aria-label={t("virtualSheetSetEditor.structureView")}
        className={styles.tree}
        data-moving={movingId ? "true" : undefined}
        onScroll={(e) => (scrollByView.current[view] = e.currentTarget.scrollTop)}
        onPointerMove={pointer.onPointerMove}
        onPointerUp={pointer.onPointerUp}
        onPointerCancel={() => (dragging() ? cancelMove() : endPointerMove())}
        onLostPointerCapture={() => dragging() && cancelMove()}
        onClickCapture={(e) => {
          if (pointer.takeSwallowedClick()) {
            e.stopPropagation();
            e.preventDefault();
          }
        }}
      >
        {rows.map((row, index) => (
          <StructureTreeRow
            key={row.id}
            row={row}
            label={row.kind === "root" ? doc.name || untitled : row.name || untitled}
            counts={row.kind !== "sheet" ? sheetCountsOf(doc, row.id) : null}
            open={row.kind !== "sheet" && !collapsed.has(row.id)}
            selected={row.id === selectedId}
            focused={row.id === focusId}
            moving={row.id === movingId}
            mark={row.id === markRow && markKind !== "tail" ? (markKind ?? undefined) : undefined}
            invalid={row.id === markRow && pointer.invalid}
            t={t}
            onFocus={() => setFocusId(row.id)}
            onSelect={() => select(row.id)}
            onRename={() => {
              if (!model.readOnly) onRename(row.id);
            }}
            onToggle={() => toggle(row)}
            onKeyDown={(e) => onRowKeyDown(e, row, index)}
            onPointerDown={(e) => pointer.onPointerDown(e, row)}
          />
        ))}
        <div className={styles.treeTail} data-tree-tail data-mark={markKind === "tail" ? "tail" : undefined} aria-hidden />
      </div>
      <p className={styles.treeHint}>{t("virtualSheetSetEditor.treeKeyboardHelp")}</p>
      <div className={styles.srOnly} role="status" aria-live="polite" data-testid="tree-announcement">
        {announcement}
      </div>
    </div>
  );
}
