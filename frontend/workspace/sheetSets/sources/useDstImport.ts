// The import of one DST file as a card at the front of the list, with the import overlay's
// progress and the notice of its outcome.
import { useCallback } from "react";

import { errorText } from "../../../frame/lib/errorText";
import { ensurePlotOrigin } from "../../../plot/origin";
import { fileNameOf } from "../cardModel";
import { dstCardFromSnapshot } from "../cardsFromReplies";
import { readSheetSet } from "../sheetSetRequests";
import { withDstCardsFirst } from "./sourceCards";
import type { SourceHost } from "./sourceHost";

export function useDstImport(host: SourceHost, reloadRecentQuietly: () => void) {
  return useCallback(
    async (path: string, remember = true) => {
      const { latest, mounted, own, toast, setCards } = host;
      const alive = () => mounted.current;
      const name = fileNameOf(path);
      latest.current.setDstImporting({ active: true, progress: 15, name, phase: own("readingDst"), totalItems: 1 });
      try {
        await ensurePlotOrigin();
        const snapshot = await readSheetSet(path, remember);
        if (!alive()) return;
        const card = dstCardFromSnapshot({ ...snapshot, dstPath: snapshot.dstPath || path });
        latest.current.setDstImporting({ active: true, progress: 80, name, phase: own("resolvingReferences"), totalItems: Math.max(1, card.sheetCount) });
        setCards((cards) => withDstCardsFirst(cards, [card]));
        toast("success", own("dstLoaded", { count: card.sheetCount }));
        if (remember) reloadRecentQuietly();
      } catch (e) {
        if (!alive()) return;
        toast("warning", own("dstFailed", { error: errorText(e) }));
        throw e;
      } finally {
        if (alive()) latest.current.setDstImporting(null);
      }
    },
    [host, reloadRecentQuietly],
  );
}
