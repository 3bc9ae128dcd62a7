// How the sheet-set sources change the card list: where imported cards go, which drawings of
// a layouts reply can become cards, and the notice of a failed layouts read. Pure.
import { errorText } from "../../../frame/lib/errorText";
import { normalizePathKey, type DrawingLayoutsEntry, type SheetSetCard } from "../cardModel";

export const isDwgPath = (p: string) => p.trim().toLowerCase().endsWith(".dwg");

/** The error key of a failed layouts request. */
export function layoutsFailureKey(error: unknown): "sheetsetDwg.pluginUpgrade" | "sheetsetDwg.importFailed" {
  return errorText(error).includes("drawing_layouts_unsupported") ? "sheetsetDwg.pluginUpgrade" : "sheetsetDwg.importFailed";
}

/** Puts cards at the front, replacing those with the same DST path key. */
export function withDstCardsFirst(cards: readonly SheetSetCard[], added: readonly SheetSetCard[]): SheetSetCard[] {
  const keys = new Set(added.map((c) => normalizePathKey(c.dstPath ?? "")));
  return [...added, ...cards.filter((c) => c.type !== "local_dst" || !keys.has(normalizePathKey(c.dstPath ?? "")))];
}

/** Replaces cards in place by id; new ones go to the end. */
export function withDwgCardsMerged(cards: readonly SheetSetCard[], updated: readonly SheetSetCard[]): SheetSetCard[] {
  const byId = new Map(updated.map((c) => [c.id, c]));
  const out = cards.map((c) => {
    const next = byId.get(c.id);
    if (next) byId.delete(c.id);
    return next ?? c;
  });
  return [...out, ...byId.values()];
}

/** The drawings of a layouts reply that are saved files, the only ones a card can stand for. */
export function readableDrawings(drawings: readonly DrawingLayoutsEntry[]): Array<DrawingLayoutsEntry & { dwgPath: string }> {
  return drawings.filter(
    (d): d is DrawingLayoutsEntry & { dwgPath: string } =>
      d.hasFilePath !== false && typeof d.dwgPath === "string" && d.dwgPath.trim() !== "",
  );
}

