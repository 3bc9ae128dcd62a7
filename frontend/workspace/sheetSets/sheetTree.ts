// The drawer's tree of a card with a snapshot: the mixed order of sheets and subsets, with
// consecutive sheets in one block. Pure.
import { sheetNodeName, type SheetSetCard, type SheetSetSheetRow, type SheetSetSnapshot, type SnapshotChild, type SnapshotSheet, type SnapshotSubset } from "./cardModel";

/** Indentation grows with depth up to here. */
export const MAX_INDENT_DEPTH = 6;

export type TreeBlock =
  | { kind: "sheets"; sheets: SnapshotSheet[] }
  | { kind: "subset"; subset: SnapshotSubset };

interface Container {
  sheets?: SnapshotSheet[];
  subsets?: SnapshotSubset[];
  children?: SnapshotChild[];
}

function index(snapshot: SheetSetSnapshot) {
  const sheets = new Map<string, SnapshotSheet>();
  const subsets = new Map<string, SnapshotSubset>();
  for (const s of snapshot.sheets ?? []) sheets.set(s.id, s);
  const walk = (list: readonly SnapshotSubset[] | undefined) => {
    for (const sub of list ?? []) {
      subsets.set(sub.id, sub);
      for (const s of sub.sheets ?? []) if (!sheets.has(s.id)) sheets.set(s.id, s);
      walk(sub.subsets);
    }
  };
  walk(snapshot.subsets);
  return { sheets, subsets };
}

/** The blocks of a container: its `children` in order, else its sheets then its subsets. */
export function treeBlocks(snapshot: SheetSetSnapshot, container: Container, isRoot: boolean): TreeBlock[] {
  const { sheets, subsets } = index(snapshot);
  const order: Array<{ kind: "sheet"; sheet: SnapshotSheet } | { kind: "subset"; subset: SnapshotSubset }> = [];
  if (container.children && container.children.length > 0) {
    for (const child of container.children) {
      if (child.nodeType === "sheet") {
        const sheet = sheets.get(child.id);
        if (sheet) order.push({ kind: "sheet", sheet });
      } else {
        const subset = subsets.get(child.id);
        if (subset) order.push({ kind: "subset", subset });
      }
    }
  } else {
    const own = isRoot ? (snapshot.sheets ?? []).filter((s) => !s.parentName) : container.sheets ?? [];
    for (const sheet of own) order.push({ kind: "sheet", sheet });
    for (const subset of container.subsets ?? []) order.push({ kind: "subset", subset });
  }
  const blocks: TreeBlock[] = [];
  for (const item of order) {
    const last = blocks[blocks.length - 1];
    if (item.kind === "sheet") {
      if (last?.kind === "sheets") last.sheets.push(item.sheet);
      else blocks.push({ kind: "sheets", sheets: [item.sheet] });
    } else {
      blocks.push({ kind: "subset", subset: item.subset });
    }
  }
  return blocks;
}

/** Sheets in a subset and all its descendants. */
export function subsetSheetCount(subset: SnapshotSubset): number {
  return (subset.sheets ?? []).length + (subset.subsets ?? []).reduce((n, s) => n + subsetSheetCount(s), 0);
}

export const indentDepth = (depth: number) => Math.min(depth, MAX_INDENT_DEPTH);

/** What a sheet row shows: the layout name for drawings, else its node name. */
export function sheetDisplayName(card: SheetSetCard, row: SheetSetSheetRow): string {
  if (card.type === "dwg_layouts" || card.type === "current_layout") return row.layoutName || row.name;
  return row.nodeName || sheetNodeName(row.number, row.name);
}

export function cardRows(card: SheetSetCard): Map<string, SheetSetSheetRow> {
  return new Map(card.disciplines.flatMap((g) => g.sheets).map((s) => [s.id, s]));
}
