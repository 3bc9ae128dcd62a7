// The import of sheet-set archives: one extraction folder picked for all of them, each archive
// unpacked and its sheet sets put at the front of the list, one notice for the whole batch.
import { useCallback } from "react";

import { ensurePlotOrigin } from "../../../plot/origin";
import { fileNameOf } from "../cardModel";
import { dstCardFromSnapshot } from "../cardsFromReplies";
import { pickFolder } from "../nativeFileDialog";
import { importSheetSetArchive } from "../sheetSetRequests";
import { withDstCardsFirst } from "./sourceCards";
import type { SourceHost } from "./sourceHost";

export function useArchiveImport(host: SourceHost, reloadRecentQuietly: () => void) {
  return useCallback(
    async (archives: readonly string[]) => {
      if (archives.length === 0) return;
      const { latest, mounted, t, own, toast, setCards } = host;
      const alive = () => mounted.current;
      const folder = await pickFolder(t("sheetsetArchive.selectDestination"));
      if (folder.status === "cancelled") return;
      if (folder.status !== "selected" || folder.paths.length !== 1) {
        toast("warning", t(folder.status === "unavailable" ? "sheetsetArchive.pickerUnavailable" : "sheetsetArchive.destinationFailed"));
        return;
      }
      const destination = folder.paths[0]!;
      let imported = 0;
      let failures = 0;
      let extractRoot = "";
      try {
        await ensurePlotOrigin();
        for (const archive of archives) {
          if (!alive()) return;
          const name = fileNameOf(archive);
          latest.current.setDstImporting({ active: true, progress: 20, name, phase: t("sheetsetArchive.validating"), totalItems: 1 });
          try {
            const reply = await importSheetSetArchive(archive, destination);
            if (!alive()) return;
            const snapshots = Array.isArray(reply?.snapshots) ? reply.snapshots : [];
            latest.current.setDstImporting({
              active: true,
              progress: 82,
              name,
              phase: t("sheetsetArchive.readingDst"),
              totalItems: Math.max(1, snapshots.length),
            });
            const cards = snapshots.map((snap) => dstCardFromSnapshot(snap));
            setCards((list) => withDstCardsFirst(list, cards));
            imported += cards.length;
            if (reply?.extractRootPath) extractRoot = reply.extractRootPath;
          } catch (e) {
            console.warn("[SheetSetArchive] import failed", archive, e);
            failures += 1;
          }
        }
      } finally {
        if (alive()) {
          latest.current.setDstImporting(null);
          reloadRecentQuietly();
        }
      }
      if (!alive()) return;
      if (imported > 0) toast("success", t("sheetsetArchive.imported", { count: imported, directory: extractRoot || destination }));
      if (failures > 0) toast("warning", own("archiveFailures", { count: failures }));
    },
    [host, reloadRecentQuietly],
  );
}
