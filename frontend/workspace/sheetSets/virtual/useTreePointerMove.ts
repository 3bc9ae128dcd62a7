// Moving a node of the structure tree with the pointer: a press on a row that travels 5 px
// picks the row up, the list scrolls near its edges, a collapsed subset held over opens, and
// the release drops the node where the mark shows.
import { useCallback, useRef, useState, type PointerEvent, type RefObject } from "react";

import { nextFrame } from "../../../frame/lib/frames";
import { autoScrollStep, dropTargetAt, isValidTarget, rootEnd, type MoveTarget, type TreeRow } from "./structureTree";
import type { VirtualSheetSetDocument } from "./virtualDocument";

const DRAG_THRESHOLD_PX = 5;
const EDGE_ZONE_PX = 32;
const HOVER_EXPAND_MS = 600;

interface PointerMove {
  id: string;
  pointerId: number;
  startX: number;
  startY: number;
  dragging: boolean;
  target: MoveTarget | null;
  lastY: number;
}

export interface TreePointerMoveInput {
  listRef: RefObject<HTMLDivElement | null>;
  rows: readonly TreeRow[];
  /** The document shown, whose rows the pointer is over. */
  doc: VirtualSheetSetDocument;
  /** The document the move changes. */
  result: VirtualSheetSetDocument;
  collapsed: ReadonlySet<string>;
  canEditStructure: boolean;
  setMoving(moving: boolean): void;
  drop(id: string, target: MoveTarget): void;
  expand(id: string): void;
}

export function useTreePointerMove(input: TreePointerMoveInput) {
  const { listRef, rows, doc, result, collapsed, canEditStructure, setMoving, drop, expand } = input;
  const pointer = useRef<PointerMove | null>(null);
  const swallowClick = useRef(false);
  const hoverTimer = useRef<{ id: string; timer: ReturnType<typeof setTimeout> } | null>(null);
  const stopScroll = useRef<(() => void) | null>(null);
  const [target, setTarget] = useState<MoveTarget | null>(null);
  const [invalid, setInvalid] = useState(false);
  const [draggingId, setDraggingId] = useState<string | null>(null);

  const end = useCallback(() => {
    pointer.current = null;
    stopScroll.current?.();
    stopScroll.current = null;
    if (hoverTimer.current) clearTimeout(hoverTimer.current.timer);
    hoverTimer.current = null;
    setTarget(null);
    setInvalid(false);
    setDraggingId(null);
  }, []);

  /** The node under a pressed pointer, dragged or not yet. */
  const pressedId = useCallback(() => pointer.current?.id ?? null, []);
  /** Whether the pressed node has travelled far enough to count as a drag. */
  const dragging = useCallback(() => pointer.current?.dragging === true, []);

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
      setDraggingId(p.id);
      setMoving(true);
      listRef.current?.setPointerCapture?.(e.pointerId);
      stopScroll.current = nextFrame(autoScroll);
    }
    const next = targetAtPoint(e.clientX, e.clientY);
    p.target = next;
    setTarget(next);
    setInvalid(!!next && !isValidTarget(result, p.id, next));
    const inside = next?.kind === "inside" && collapsed.has(next.rowId) ? next.rowId : null;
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
    end();
  };

  /** The click that ends a drag is not a click on the row under it. */
  const takeSwallowedClick = () => {
    const swallowed = swallowClick.current;
    swallowClick.current = false;
    return swallowed;
  };

  return { target, invalid, draggingId, pressedId, dragging, end, onPointerDown, onPointerMove, onPointerUp, takeSwallowedClick };
}
