// The sheet-set page's sources as cards: the records, their ids and path keys, their counts
// and whether they take part in publishing. Pure; the cards are built from the Plot
// service's replies in cardsFromReplies.ts.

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

/** Every sheet of the groups, in their order. */
export const allSheets = (groups: readonly SheetSetDiscipline[]) => groups.flatMap((g) => g.sheets);

/** Recomputes each group's flag and the card's counts from its sheets. */
export function withCounts(card: SheetSetCard, groups: SheetSetDiscipline[] = card.disciplines): SheetSetCard {
  const disciplines = groups.map((g) => ({ ...g, selected: g.sheets.length > 0 && g.sheets.every((s) => s.selected) }));
  const sheets = allSheets(disciplines);
  return { ...card, disciplines, sheetCount: sheets.length, selectedCount: sheets.filter((s) => s.selected).length };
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
