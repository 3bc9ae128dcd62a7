// Moving a node of the structure tree from the keyboard: Space picks the row up, the arrow
// keys, Home and End step through the places it may go (Left and Right also fold the subset
// under the mark), Enter or Space drops it and Escape cancels.
import { useState, type KeyboardEvent } from "react";

import { keyboardMoveTargets, treeRows, type MoveTarget, type TreeRow } from "./structureTree";
import type { VirtualSheetSetDocument } from "./virtualDocument";

export interface KeyboardMove {
  id: string;
  targets: MoveTarget[];
  at: number;
}

export interface TreeKeyboardMoveInput {
  doc: VirtualSheetSetDocument;
  rows: readonly TreeRow[];
  collapsed: ReadonlySet<string>;
  canEditStructure: boolean;
  setCollapsedFor(update: (set: ReadonlySet<string>) => ReadonlySet<string>): void;
  setMoving(moving: boolean): void;
  drop(id: string, target: MoveTarget): void;
  cancel(): void;
  focusRow(id: string): void;
  announce(text: string): void;
  /** The announcement of a target; `picked` names the node just picked up. */
  targetText(target: MoveTarget): string;
  pickedText(id: string): string;
  invalidText(): string;
}

export function useTreeKeyboardMove(input: TreeKeyboardMoveInput) {
  const [keyMove, setKeyMove] = useState<KeyboardMove | null>(null);
  const { doc, rows, collapsed, setCollapsedFor, setMoving, announce, targetText } = input;

  const pickUp = (row: TreeRow) => {
    if (!input.canEditStructure || row.kind === "root") return;
    const targets = keyboardMoveTargets(doc, rows, row.id);
    if (targets.length === 0) {
      announce(input.invalidText());
      return;
    }
    setKeyMove({ id: row.id, targets, at: 0 });
    setMoving(true);
    announce(`${input.pickedText(row.id)} ${targetText(targets[0]!)}`);
  };

  const stepTarget = (to: number) => {
    if (!keyMove) return;
    const at = Math.max(0, Math.min(keyMove.targets.length - 1, to));
    setKeyMove({ ...keyMove, at });
    const target = keyMove.targets[at];
    if (target) announce(targetText(target));
  };

  /** Handles a key while a node is picked up; false when none is. */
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
        if (target) input.drop(keyMove.id, target);
        setKeyMove(null);
        setMoving(false);
        input.focusRow(keyMove.id);
        break;
      case "Escape":
        input.cancel();
        input.focusRow(keyMove.id);
        break;
      default:
        return true;
    }
    return true;
  };

  return { keyMove, setKeyMove, pickUp, onMoveKey };
}
