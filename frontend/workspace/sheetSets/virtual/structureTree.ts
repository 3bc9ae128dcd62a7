// The rows of the structure tree, and where a moved node may go: by pointer height
// within a row, or stepped through by keyboard.
import {
  childrenOf,
  isMeaningfulMove,
  parentOf,
  descendantIds,
  ROOT_ID,
  sheetNodeNameOf,
  sheetOf,
  subsetOf,
  type VirtualSheetSetDocument,
} from "./virtualDocument";

export type TreeRowKind = "root" | "subset" | "sheet";

export interface TreeRow {
  id: string;
  kind: TreeRowKind;
  depth: number;
  name: string;
  parentId: string | null;
  /** Position in the parent's list (0 for the root). */
  index: number;
  missing: boolean;
}

/** Depth-first rows from the root; children of collapsed nodes and ids without a record are left out. */
export function treeRows(document: VirtualSheetSetDocument, collapsed: ReadonlySet<string>): TreeRow[] {
  const rows: TreeRow[] = [{ id: ROOT_ID, kind: "root", depth: 0, name: document.name, parentId: null, index: 0, missing: false }];
  const seen = new Set<string>([ROOT_ID]);
  const walk = (parentId: string, depth: number) => {
    if (collapsed.has(parentId)) return;
    childrenOf(document, parentId).forEach((ref, index) => {
      if (seen.has(ref.id)) return;
      if (ref.nodeType === "subset") {
        const subset = subsetOf(document, ref.id);
        if (!subset) return;
        seen.add(ref.id);
        rows.push({ id: ref.id, kind: "subset", depth, name: subset.name, parentId, index, missing: false });
        walk(ref.id, depth + 1);
        return;
      }
      const sheet = sheetOf(document, ref.id);
      if (!sheet) return;
      seen.add(ref.id);
      rows.push({ id: ref.id, kind: "sheet", depth, name: sheetNodeNameOf(sheet), parentId, index, missing: sheet.isMissing });
    });
  };
  walk(ROOT_ID, 1);
  return rows;
}

export type MoveTargetKind = "before" | "after" | "inside" | "rootEnd";

export interface MoveTarget {
  kind: MoveTargetKind;
  /** The row the mark is drawn at; the root for the end of the root. */
  rowId: string;
  parentId: string;
  index: number;
}

/** The target under the pointer at relative height y (0 to 1) of a row. */
export function dropTargetAt(document: VirtualSheetSetDocument, row: TreeRow, y: number): MoveTarget {
  if (row.kind === "root") return rootEnd(document);
  if (row.kind === "subset" && y >= 0.25 && y < 0.75) {
    return { kind: "inside", rowId: row.id, parentId: row.id, index: childrenOf(document, row.id).length };
  }
  const before = row.kind === "subset" ? y < 0.25 : y < 0.5;
  const parentId = row.parentId ?? ROOT_ID;
  return before
    ? { kind: "before", rowId: row.id, parentId, index: row.index }
    : { kind: "after", rowId: row.id, parentId, index: row.index + 1 };
}

export function rootEnd(document: VirtualSheetSetDocument): MoveTarget {
  return { kind: "rootEnd", rowId: ROOT_ID, parentId: ROOT_ID, index: document.rootChildren.length };
}

export const isValidTarget = (document: VirtualSheetSetDocument, movingId: string, target: MoveTarget) =>
  isMeaningfulMove(document, movingId, target.parentId, target.index);

/**
 * The keyboard's stops for a moving node: before, inside (subsets) and after each visible
 * row but the root, the node and its subtree; only meaningful ones, each place once,
 * and the end of the root last.
 */
export function keyboardMoveTargets(document: VirtualSheetSetDocument, rows: readonly TreeRow[], movingId: string): MoveTarget[] {
  const excluded = descendantIds(document, movingId);
  excluded.add(movingId);
  const end = rootEnd(document);
  const places = new Set<string>([`${end.parentId}#${end.index}`]);
  const out: MoveTarget[] = [];
  const offer = (target: MoveTarget) => {
    const place = `${target.parentId}#${target.index}`;
    if (places.has(place) || !isValidTarget(document, movingId, target)) return;
    places.add(place);
    out.push(target);
  };
  for (const row of rows) {
    if (row.kind === "root" || excluded.has(row.id)) continue;
    const parentId = row.parentId ?? ROOT_ID;
    offer({ kind: "before", rowId: row.id, parentId, index: row.index });
    if (row.kind === "subset") offer({ kind: "inside", rowId: row.id, parentId: row.id, index: childrenOf(document, row.id).length });
    offer({ kind: "after", rowId: row.id, parentId, index: row.index + 1 });
  }
  if (isValidTarget(document, movingId, end)) out.push(end);
  return out;
}

/** The row after which an "after" mark of a subset is drawn: its last visible descendant. */
export function lastVisibleRowOf(rows: readonly TreeRow[], id: string): string {
  const at = rows.findIndex((r) => r.id === id);
  const depth = rows[at]?.depth ?? 0;
  let last = at;
  for (let i = at + 1; i < rows.length && (rows[i]?.depth ?? 0) > depth; i += 1) last = i;
  return rows[last]?.id ?? id;
}

/** Every ancestor of a node, nearest first. */
export function ancestorsOf(document: VirtualSheetSetDocument, id: string): string[] {
  const out: string[] = [];
  let parent = parentOf(document, id);
  while (parent !== null && !out.includes(parent)) {
    out.push(parent);
    if (parent === ROOT_ID) break;
    parent = parentOf(document, parent);
  }
  return out;
}

/** The wheel step near an edge: max(1, min(8, ceil(d / 4))) px for a depth d into the 32 px zone. */
export function autoScrollStep(depth: number): number {
  return Math.max(1, Math.min(8, Math.ceil(depth / 4)));
}
