// What a card shows about itself: its box, its status line and which actions it offers. Pure.
import { isDwgOrVirtual, type SheetSetCard } from "./cardModel";

export type CardBoxState = "checked" | "mixed" | "empty";

export const cardInError = (c: SheetSetCard) => Boolean(c.errorKey || c.error);
/** In error, loading or without sheets: no box, no drawer. */
export const cardInactive = (c: SheetSetCard) => cardInError(c) || c.loading || c.sheetCount === 0;

export function cardBoxState(card: SheetSetCard): CardBoxState {
  if (cardInactive(card) || !card.checked || card.selectedCount === 0) return "empty";
  return card.selectedCount === card.sheetCount ? "checked" : "mixed";
}

export type CardStatus =
  | { kind: "resetting" }
  | { kind: "loading" }
  | { kind: "error"; key: string }
  | { kind: "empty" }
  | { kind: "selected"; selected: number; total: number };

/** The first status that applies to the card. */
export function cardStatus(card: SheetSetCard, resetting: boolean): CardStatus {
  if (resetting) return { kind: "resetting" };
  if (card.loading) return { kind: "loading" };
  if (cardInError(card)) {
    const key = card.errorKey || (card.type === "local_dst" ? "sheetsetUi.invalidDst" : "sheetsetDwg.unavailablePath");
    return { kind: "error", key };
  }
  if (card.type !== "local_dst" && card.sheetCount === 0) return { kind: "empty" };
  return { kind: "selected", selected: card.checked ? card.selectedCount : 0, total: card.sheetCount };
}

export interface CardActions {
  refresh: boolean;
  edit: boolean;
  reset: boolean;
  properties: "virtual" | "dst" | null;
  selectAll: "select" | "clear" | null;
}

export function cardActions(card: SheetSetCard): CardActions {
  return {
    refresh: cardInError(card) || isDwgOrVirtual(card),
    edit: Boolean(card.virtualDocument),
    reset: card.type === "virtual_dwg",
    properties: card.snapshot ? (card.type === "virtual_dwg" ? "virtual" : "dst") : null,
    selectAll: !cardInError(card) && card.sheetCount > 0 ? (card.selectedCount === card.sheetCount ? "clear" : "select") : null,
  };
}
