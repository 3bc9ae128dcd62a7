// The sheet-set page's sources as cards: the records, their ids and path keys, and the
// conversion of the Plot service's replies (a DST snapshot, a drawing's layouts, a virtual
// sheet set) into cards. Pure.

export type SheetSetCardType = "local_dst" | "dwg_layouts" | "virtual_dwg" | "current_layout";

export interface PropertyField {
  key: string;
  value?: string;
  status?: "inherited" | "default" | "computed" | string;
  sourceNodeName?: string;
  flags?: string | number;
  variantType?: string | number;
}

export interface PropertyView {
  sections: Array<{ key: string; fields: PropertyField[] }>;
}

export interface SnapshotChild {
  nodeType: "sheet" | "subset";
  id: string;
}

export interface SnapshotSheet {
  id: string;
  name?: string;
  title?: string;
  number?: string;
  layoutName?: string;
  layoutHandle?: string;
  resolvedDwgPath?: string;
  parentName?: string;
  customProperties?: Array<{ name: string; value?: string }>;
  propertyView?: PropertyView;
}

export interface SnapshotSubset {
  id: string;
  name: string;
  sheets?: SnapshotSheet[];
  subsets?: SnapshotSubset[];
  children?: SnapshotChild[];
  propertyView?: PropertyView;
}

export interface RawPropertyNode {
  propertyName?: string;
  elementName?: string;
  variantType?: string | number;
  value?: string;
  children?: RawPropertyNode[];
}

export interface SheetSetSnapshot {
  id: string;
  dstPath?: string;
  name?: string;
  sourceKind?: "dst" | "virtualDwg" | string;
  sheets?: SnapshotSheet[];
  subsets?: SnapshotSubset[];
  children?: SnapshotChild[];
  propertyView?: PropertyView;
  rawProperties?: RawPropertyNode | RawPropertyNode[];
  warnings?: string[];
  sheetSetCustomProperties?: Array<{ name: string; value?: string }>;
  sheetPropertyDefinitions?: Array<{ name: string; value?: string }>;
}

/** The service's record of a virtual sheet set's document; the editor reads the rest. */
export interface VirtualSheetSetDocument {
  documentId: string;
  dwgPath: string;
  revision: number;
  name: string;
  sheets?: Array<{ id: string; layoutHandle?: string; tabOrder?: number; isMissing?: boolean } & Record<string, unknown>>;
  [key: string]: unknown;
}

export interface VirtualNamingResult {
  status?: string;
  [key: string]: unknown;
}

export interface VirtualSheetSet {
  document: VirtualSheetSetDocument;
  snapshot: SheetSetSnapshot;
  initialStructure?: VirtualSheetSetDocument;
  namingResults?: VirtualNamingResult[];
}

export interface DrawingLayoutsEntry {
  dwgPath?: string;
  displayName?: string;
  hasFilePath?: boolean;
  layouts?: Array<{ name?: string; handle?: string; tabOrder?: number }>;
  error?: { code?: string; message?: string } | null;
  virtualSheetSet?: VirtualSheetSet | null;
}

export interface SheetSetSheetRow {
  id: string;
  name: string;
  nodeName: string;
  number: string;
  layoutName: string;
  layoutHandle: string;
  tabOrder: number;
  dwgPath: string;
  selected: boolean;
}

export interface SheetSetDiscipline {
  id: string;
  nodeType: "root" | "subset" | "current";
  parentId?: string;
  name: string;
  selected: boolean;
  sheets: SheetSetSheetRow[];
}

export interface SheetSetCard {
  id: string;
  type: SheetSetCardType;
  name: string;
  dstPath?: string;
  dwgPath?: string;
  snapshot?: SheetSetSnapshot;
  virtualDocument?: VirtualSheetSetDocument;
  virtualInitialStructure?: VirtualSheetSetDocument;
  namingResults?: VirtualNamingResult[];
  lastOpenedAt?: string;
  sheetCount: number;
  selectedCount: number;
  isOpen: boolean;
  checked: boolean;
  loading: boolean;
  errorKey?: string;
  error?: string;
  disciplines: SheetSetDiscipline[];
}

/** The node the properties dialog shows. */
export interface SheetSetPropertyTarget {
  setId: string;
  nodeType: "sheetSet" | "subset" | "sheet";
  nodeId: string;
}

export interface RecentSheetSetFile {
  kind: "dst" | "dwg";
  path: string;
  lastOpenedAt: string;
}

export type DwgErrorKey =
  | "sheetsetDwg.saveFirst"
  | "sheetsetDwg.noCad"
  | "sheetsetDwg.emptyLayouts"
  | "sheetsetDwg.pluginUpgrade"
  | "sheetsetDwg.unavailablePath"
  | "sheetsetDwg.importFailed";

const text = (v: unknown): string => (typeof v === "string" ? v : "");

/** Trimmed, backslashes as "/", trailing "/" removed; drive-letter and UNC paths also lower-cased. */
export function normalizePathKey(path: string): string {
  const key = text(path).trim().replace(/\\/g, "/").replace(/\/+$/, "");
  return /^[a-zA-Z]:\//.test(key) || key.startsWith("//") ? key.toLowerCase() : key;
}

/** Like the path key, but a lone "/" stays. */
function dstPathKeyForId(path: string): string {
  const slashed = text(path).trim().replace(/\\/g, "/");
  return slashed.length > 1 ? slashed.replace(/\/+$/, "") || "/" : slashed;
}

export const dstCardId = (dstPath: string) => `local-dst:${encodeURIComponent(dstPathKeyForId(dstPath))}`;
export const dwgCardId = (dwgPath: string) => `dwg-layouts:${encodeURIComponent(normalizePathKey(dwgPath))}`;

export const isDwgCardType = (type: SheetSetCardType) => type === "dwg_layouts" || type === "current_layout";
export const isDwgOrVirtual = (card: Pick<SheetSetCard, "type">) => isDwgCardType(card.type) || card.type === "virtual_dwg";

export function fileNameOf(path: string): string {
  const parts = text(path).trim().replace(/\\/g, "/").replace(/\/+$/, "").split("/");
  return parts[parts.length - 1] ?? "";
}

/** "number - title" when both are set, else whichever is. */
export function sheetNodeName(number: unknown, title: unknown): string {
  const n = text(number).trim();
  const t = text(title).trim();
  return n && t ? `${n} - ${t}` : n || t;
}

export function dwgErrorKey(error: DrawingLayoutsEntry["error"]): DwgErrorKey | undefined {
  if (!error) return undefined;
  switch (error.code) {
    case "unsaved_document":
      return "sheetsetDwg.saveFirst";
    case "no_active_document":
      return "sheetsetDwg.noCad";
    case "no_layouts":
      return "sheetsetDwg.emptyLayouts";
    case "drawing_layouts_unsupported":
      return "sheetsetDwg.pluginUpgrade";
    default:
      return "sheetsetDwg.unavailablePath";
  }
}

/** The previous card a re-read may take its selection from. */
export function keepPreviousDwgCard(card: SheetSetCard | undefined): SheetSetCard | undefined {
  if (!card) return undefined;
  return card.sheetCount > 0 || card.errorKey === "sheetsetDwg.emptyLayouts" ? card : undefined;
}

const allSheets = (groups: readonly SheetSetDiscipline[]) => groups.flatMap((g) => g.sheets);

/** Recomputes each group's flag and the card's counts from its sheets. */
export function withCounts(card: SheetSetCard, groups: SheetSetDiscipline[] = card.disciplines): SheetSetCard {
  const disciplines = groups.map((g) => ({ ...g, selected: g.sheets.length > 0 && g.sheets.every((s) => s.selected) }));
  const sheets = allSheets(disciplines);
  return { ...card, disciplines, sheetCount: sheets.length, selectedCount: sheets.filter((s) => s.selected).length };
}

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

/** A card takes part in publishing: checked, something selected, neither in error nor loading. */
export const isUsableCard = (card: SheetSetCard) =>
  card.checked !== false && card.selectedCount > 0 && !card.errorKey && !card.error && !card.loading;

/** Selected sheets of the cards that are checked and neither in error nor loading. */
export function selectedSheetCount(cards: readonly SheetSetCard[]): number {
  return cards
    .filter((c) => c.checked !== false && !c.errorKey && !c.error && !c.loading)
    .reduce((n, c) => n + c.selectedCount, 0);
}
