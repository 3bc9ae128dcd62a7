// The sources of a sheet-set publish request, one per taking-part card.

/** What a run reads of a sheet-set card. */
export interface PublishCardSheet {
  id: string;
  name?: string;
  layoutName?: string;
  layoutHandle?: string;
  tabOrder?: number;
  selected?: boolean;
}

export interface PublishCard {
  id: string;
  type: string;
  name: string;
  dstPath?: string;
  dwgPath?: string;
  checked?: boolean;
  loading?: boolean;
  error?: string | null;
  errorKey?: string | null;
  snapshot?: { sheets?: { id: string }[] } | null;
  virtualDocument?: { documentId: string; revision: number } | null;
  disciplines?: { sheets: PublishCardSheet[] }[];
}

export type SheetSetPublishSource =
  | { kind: "virtualDwg"; dwgPath: string; documentId: string; expectedRevision: number; selectedSheetIds: string[]; layoutNames: string[] }
  | {
      kind: "currentDwg";
      dwgPath: string;
      selectedSheetIds: string[];
      layoutNames: string[];
      layouts?: { name: string; handle: string; tabOrder: number }[];
    }
  | { kind: "dst"; dstPath: string; selectedSheetIds: string[]; layoutNames: string[] };

/** The selected sheets of a card, in tree order, each once. */
export function selectedSheetsOf(card: PublishCard): PublishCardSheet[] {
  const seen = new Set<string>();
  const out: PublishCardSheet[] = [];
  for (const group of card.disciplines ?? []) {
    for (const sheet of group.sheets) {
      if (!sheet.selected || seen.has(sheet.id)) continue;
      seen.add(sheet.id);
      out.push(sheet);
    }
  }
  return out;
}

const isDwgCard = (type: string) => type === "dwg_layouts" || type === "current_layout";

export function publishSourceOf(card: PublishCard): SheetSetPublishSource {
  const selected = selectedSheetsOf(card);
  if (card.type === "virtual_dwg") {
    const picked = new Set(selected.map((s) => s.id));
    return {
      kind: "virtualDwg",
      dwgPath: card.dwgPath ?? "",
      documentId: card.virtualDocument?.documentId ?? "",
      expectedRevision: card.virtualDocument?.revision ?? 0,
      selectedSheetIds: (card.snapshot?.sheets ?? []).map((s) => s.id).filter((id) => picked.has(id)),
      layoutNames: [],
    };
  }
  if (isDwgCard(card.type)) {
    const source: SheetSetPublishSource = {
      kind: "currentDwg",
      dwgPath: card.dwgPath ?? "",
      selectedSheetIds: [],
      layoutNames: selected.map((s) => s.layoutName || s.name || ""),
    };
    if (card.type === "dwg_layouts") {
      source.layouts = selected.map((s) => ({ name: s.layoutName || s.name || "", handle: s.layoutHandle ?? "", tabOrder: s.tabOrder ?? 0 }));
    }
    return source;
  }
  return { kind: "dst", dstPath: card.dstPath ?? "", selectedSheetIds: selected.map((s) => s.id), layoutNames: [] };
}

export const sourceItemCount = (source: SheetSetPublishSource) => source.selectedSheetIds.length + source.layoutNames.length;

export interface PublishCandidate {
  card: PublishCard;
  source: SheetSetPublishSource;
  selectedCount: number;
}

/** Cards taking part (checked not false, neither in error nor loading) whose source names something. */
export function publishCandidates(cards: readonly PublishCard[]): PublishCandidate[] {
  return cards
    .filter((card) => card.checked !== false && !card.loading && !card.error && !card.errorKey)
    .map((card) => ({ card, source: publishSourceOf(card), selectedCount: selectedSheetsOf(card).length }))
    .filter(({ source }) => sourceItemCount(source) > 0);
}
