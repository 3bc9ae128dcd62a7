// The names and the spoken move targets of the structure tree. Pure.
import type { MoveTarget } from "./structureTree";
import type { VirtualEditorModel } from "./useVirtualEditor";
import { ROOT_ID, sheetNodeNameOf, sheetOf, subsetOf, type VirtualSheetSetDocument } from "./virtualDocument";

type Say = VirtualEditorModel["t"];

export function nodeName(doc: VirtualSheetSetDocument, id: string, untitled: string): string {
  if (id === ROOT_ID) return doc.name || untitled;
  const subset = subsetOf(doc, id);
  if (subset) return subset.name || untitled;
  const sheet = sheetOf(doc, id);
  return (sheet && sheetNodeNameOf(sheet)) || untitled;
}

/** Where a move would put the node, as the live region reads it. */
export function moveTargetText(t: Say, name: (id: string) => string, target: MoveTarget): string {
  switch (target.kind) {
    case "before":
      return t("virtualSheetSetEditor.treeMoveBefore", { name: name(target.rowId) });
    case "after":
      return t("virtualSheetSetEditor.treeMoveAfter", { name: name(target.rowId) });
    case "inside":
      return t("virtualSheetSetEditor.treeMoveInto", { name: name(target.rowId) });
    default:
      return t("virtualSheetSetEditor.dropAtRoot");
  }
}
