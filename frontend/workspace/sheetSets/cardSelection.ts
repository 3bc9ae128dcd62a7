// Selection changes of the sheet-set cards, each a new card list. Pure.
import { withCounts, type SheetSetCard, type SheetSetDiscipline, type SnapshotSubset } from "./cardModel";

const inError = (c: SheetSetCard) => Boolean(c.errorKey || c.error);
const locked = (c: SheetSetCard) => inError(c) || c.loading;

function mapCard(cards: readonly SheetSetCard[], id: string, change: (c: SheetSetCard) => SheetSetCard | null): SheetSetCard[] {
  return cards.map((c) => (c.id === id ? change(c) ?? c : c));
}

function selectWhere(card: SheetSetCard, pick: (sheetId: string) => boolean | undefined): SheetSetCard {
  const groups: SheetSetDiscipline[] = card.disciplines.map((g) => ({
    ...g,
    sheets: g.sheets.map((s) => {
      const next = pick(s.id);
      return next === undefined ? s : { ...s, selected: next };
    }),
  }));
  const counted = withCounts(card, groups);
  return { ...counted, checked: counted.selectedCount > 0 };
}

const setAll = (card: SheetSetCard, selected: boolean) => selectWhere(card, () => selected);

export function toggleCardChecked(cards: readonly SheetSetCard[], id: string): SheetSetCard[] {
  return mapCard(cards, id, (c) => {
    if (locked(c) || c.sheetCount === 0) return null;
    if (c.checked) return setAll(c, false);
    // Checking again restores the selection the card still holds, or selects everything.
    return c.selectedCount > 0 ? { ...c, checked: true } : setAll(c, true);
  });
}

export function toggleCardSheet(cards: readonly SheetSetCard[], id: string, sheetId: string): SheetSetCard[] {
  return mapCard(cards, id, (c) => {
    if (locked(c)) return null;
    const sheet = c.disciplines.flatMap((g) => g.sheets).find((s) => s.id === sheetId);
    if (!sheet) return null;
    return selectWhere(c, (sid) => (sid === sheetId ? !sheet.selected : undefined));
  });
}

function findSubset(subsets: readonly SnapshotSubset[] | undefined, id: string): SnapshotSubset | undefined {
  for (const s of subsets ?? []) {
    if (s.id === id) return s;
    const inner = findSubset(s.subsets, id);
    if (inner) return inner;
  }
  return undefined;
}

function subsetSheetIds(subset: SnapshotSubset): string[] {
  return [...(subset.sheets ?? []).map((s) => s.id), ...(subset.subsets ?? []).flatMap(subsetSheetIds)];
}

/** The sheet ids a group's button acts on: a subset with all its descendants, else the card group's own. */
export function groupSheetIds(card: SheetSetCard, groupId: string): string[] {
  const subset = findSubset(card.snapshot?.subsets, groupId);
  if (subset) return subsetSheetIds(subset);
  return card.disciplines.find((g) => g.id === groupId)?.sheets.map((s) => s.id) ?? [];
}

export function groupFullySelected(card: SheetSetCard, groupId: string): boolean {
  const ids = new Set(groupSheetIds(card, groupId));
  const sheets = card.disciplines.flatMap((g) => g.sheets).filter((s) => ids.has(s.id));
  return sheets.length > 0 && sheets.every((s) => s.selected);
}

export function toggleCardGroup(cards: readonly SheetSetCard[], id: string, groupId: string): SheetSetCard[] {
  return mapCard(cards, id, (c) => {
    if (locked(c)) return null;
    const ids = new Set(groupSheetIds(c, groupId));
    if (ids.size === 0) return null;
    const next = !groupFullySelected(c, groupId);
    return selectWhere(c, (sid) => (ids.has(sid) ? next : undefined));
  });
}

export function toggleCardOpen(cards: readonly SheetSetCard[], id: string): SheetSetCard[] {
  return mapCard(cards, id, (c) => ({ ...c, isOpen: !c.isOpen }));
}

export function toggleCardAll(cards: readonly SheetSetCard[], id: string): SheetSetCard[] {
  return mapCard(cards, id, (c) => {
    if (locked(c) || c.sheetCount === 0) return null;
    return setAll(c, c.selectedCount < c.sheetCount);
  });
}

/** Sets every sheet of one card (the drawer's "Select all" / "Clear all"). */
export function setCardSelection(cards: readonly SheetSetCard[], id: string, selected: boolean): SheetSetCard[] {
  return mapCard(cards, id, (c) => (locked(c) ? null : setAll(c, selected)));
}

/** "Clear selections": nothing selected and nothing checked on any card. */
export function clearAllSelections(cards: readonly SheetSetCard[]): SheetSetCard[] {
  return cards.map((c) => {
    const cleared = withCounts(c, c.disciplines.map((g) => ({ ...g, sheets: g.sheets.map((s) => ({ ...s, selected: false })) })));
    return { ...cleared, checked: false };
  });
}
