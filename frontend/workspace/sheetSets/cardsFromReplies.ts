// The cards built from the Plot service's replies: a DST snapshot, a drawing's layouts and a
// virtual sheet set. A re-read keeps the selection of the card it replaces, by layout handle. Pure.
import {
  allSheets,
  dstCardId,
  dwgCardId,
  fileNameOf,
  normalizePathKey,
  sheetNodeName,
  withCounts,
  type DrawingLayoutsEntry,
  type SheetSetCard,
  type SheetSetDiscipline,
  type SheetSetSheetRow,
  type SheetSetSnapshot,
  type SnapshotSheet,
  type SnapshotSubset,
  type VirtualSheetSet,
} from "./cardModel";

const text = (v: unknown): string => (typeof v === "string" ? v : "");

type CardBasics = Omit<SheetSetCard, "sheetCount" | "selectedCount" | "checked" | "loading" | "isOpen"> & { isOpen?: boolean };

/** A new card, open unless said otherwise, unchecked and not loading, with its counts. */
function countedCard(basics: CardBasics): SheetSetCard {
  return withCounts({ isOpen: true, ...basics, sheetCount: 0, selectedCount: 0, checked: false, loading: false });
}

function snapshotSheetRow(sheet: SnapshotSheet): SheetSetSheetRow {
  return {
    id: sheet.id,
    name: text(sheet.title),
    nodeName: text(sheet.name) || sheetNodeName(sheet.number, sheet.title),
    number: text(sheet.number),
    layoutName: text(sheet.layoutName),
    layoutHandle: text(sheet.layoutHandle),
    tabOrder: 0,
    dwgPath: text(sheet.resolvedDwgPath),
    selected: true,
  };
}

/** Root sheets first (when any), then each subset before its descendants. */
export function snapshotGroups(snapshot: SheetSetSnapshot): SheetSetDiscipline[] {
  const groups: SheetSetDiscipline[] = [];
  // A subset lists its own sheets; the snapshot's flat list is the full record of each.
  const full = new Map((snapshot.sheets ?? []).map((s) => [s.id, s]));
  const row = (sheet: SnapshotSheet) => snapshotSheetRow({ ...sheet, ...full.get(sheet.id) });
  const roots = (snapshot.sheets ?? []).filter((s) => !text(s.parentName));
  if (roots.length > 0) {
    groups.push({ id: snapshot.id, nodeType: "root", name: "", selected: true, sheets: roots.map(row) });
  }
  const walk = (subsets: readonly SnapshotSubset[] | undefined, parentId: string) => {
    for (const subset of subsets ?? []) {
      groups.push({
        id: subset.id,
        nodeType: "subset",
        parentId,
        name: text(subset.name),
        selected: true,
        sheets: (subset.sheets ?? []).map(row),
      });
      walk(subset.subsets, subset.id);
    }
  };
  walk(snapshot.subsets, snapshot.id);
  return groups;
}

export function dstCardFromSnapshot(snapshot: SheetSetSnapshot): SheetSetCard {
  const dstPath = text(snapshot.dstPath);
  const card = countedCard({
    id: dstCardId(dstPath),
    type: "local_dst",
    name: fileNameOf(dstPath) || text(snapshot.name),
    dstPath,
    snapshot,
    disciplines: snapshotGroups(snapshot),
  });
  return { ...card, checked: card.sheetCount > 0 };
}

const upper = (v: unknown) => text(v).trim().toUpperCase();

function previousSelection(previous: SheetSetCard | undefined): Map<string, boolean> | undefined {
  if (!previous) return undefined;
  const map = new Map<string, boolean>();
  for (const sheet of allSheets(previous.disciplines)) map.set(upper(sheet.layoutHandle), sheet.selected);
  return map;
}

export function virtualCardFromDocument(
  virtual: VirtualSheetSet,
  previous: SheetSetCard | undefined,
  lastOpenedAt: string | undefined,
): SheetSetCard {
  const documentSheets = new Map((virtual.document.sheets ?? []).map((s) => [s.id, s]));
  const before = previousSelection(previous);
  const groups = snapshotGroups(virtual.snapshot).map((g) => ({
    ...g,
    sheets: g.sheets.map((row) => {
      const doc = documentSheets.get(row.id);
      const layoutHandle = text(doc?.layoutHandle) || row.layoutHandle || "";
      const selected = doc?.isMissing ? false : before ? before.get(upper(layoutHandle)) === true : true;
      return { ...row, layoutHandle, tabOrder: typeof doc?.tabOrder === "number" ? doc.tabOrder : 0, selected };
    }),
  }));
  const dwgPath = text(virtual.document.dwgPath);
  const card = countedCard({
    id: dwgCardId(dwgPath),
    type: "virtual_dwg",
    name: text(virtual.document.name),
    dwgPath,
    snapshot: virtual.snapshot,
    virtualDocument: virtual.document,
    virtualInitialStructure: virtual.initialStructure,
    namingResults: virtual.namingResults ?? [],
    lastOpenedAt,
    isOpen: previous?.isOpen ?? true,
    disciplines: groups,
  });
  const empty = card.sheetCount === 0;
  return {
    ...card,
    checked: card.selectedCount > 0 && (previous?.checked ?? true),
    ...(empty ? { errorKey: "sheetsetDwg.emptyLayouts", error: "sheetsetDwg.emptyLayouts" } : {}),
  };
}

/**
 * A drawing's card from its layouts entry: its virtual sheet set when the service keeps one,
 * the kept virtual card when a re-read failed, else a card of the drawing's layouts.
 */
export function dwgCardFromLayouts(
  entry: DrawingLayoutsEntry,
  previous: SheetSetCard | undefined,
  lastOpenedAt: string | undefined,
  errorKey: string | undefined,
): SheetSetCard {
  const dwgPath = text(entry.dwgPath);
  const entryError = entry.error ?? undefined;
  if (entry.virtualSheetSet) {
    const card = virtualCardFromDocument(entry.virtualSheetSet, previous, lastOpenedAt);
    if (!errorKey && !entryError) return card;
    const key = errorKey ?? "sheetsetDwg.unavailablePath";
    return { ...card, checked: false, errorKey: key, error: text(entryError?.message) || key };
  }
  if (entryError && previous?.type === "virtual_dwg" && normalizePathKey(previous.dwgPath ?? "") === normalizePathKey(dwgPath)) {
    const key = errorKey ?? "sheetsetDwg.unavailablePath";
    return { ...previous, dwgPath, loading: false, checked: false, errorKey: key, error: text(entryError.message) || key };
  }

  const seen = new Set<string>();
  const layouts = (entry.layouts ?? [])
    .filter((l) => {
      const handle = upper(l.handle);
      if (!handle || seen.has(handle) || text(l.name).trim().toLowerCase() === "model") return false;
      seen.add(handle);
      return true;
    })
    .sort((a, b) => (a.tabOrder ?? 0) - (b.tabOrder ?? 0));
  const id = dwgCardId(dwgPath);
  const before = previousSelection(previous);
  const sheets: SheetSetSheetRow[] = layouts.map((l) => ({
    id: `${id}:${upper(l.handle)}`,
    name: text(l.name),
    nodeName: sheetNodeName("", l.name),
    number: "",
    layoutName: text(l.name),
    layoutHandle: text(l.handle),
    tabOrder: typeof l.tabOrder === "number" ? l.tabOrder : 0,
    dwgPath,
    selected: before ? before.get(upper(l.handle)) === true : true,
  }));
  const key = errorKey ?? (entryError ? "sheetsetDwg.unavailablePath" : sheets.length === 0 ? "sheetsetDwg.emptyLayouts" : undefined);
  const card = countedCard({
    id,
    type: "dwg_layouts",
    name: text(entry.displayName) || fileNameOf(dwgPath),
    dwgPath,
    lastOpenedAt,
    isOpen: previous?.isOpen ?? true,
    disciplines: [{ id: `${id}:current`, nodeType: "current", name: "", selected: false, sheets }],
  });
  return {
    ...card,
    checked: !key && card.selectedCount > 0 && (previous?.checked ?? true),
    ...(key ? { errorKey: key, error: text(entryError?.message) || key } : {}),
  };
}
