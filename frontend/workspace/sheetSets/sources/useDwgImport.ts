// The import of drawings' layouts as cards, one import at a time: the CAD scope is captured
// first and the reply is applied only while the window, the client and its connection are
// still the ones the import began with. A card removed while the import ran stays removed.
import { useCallback, useEffect, useRef } from "react";

import { errorText } from "../../../frame/lib/errorText";
import { ensurePlotOrigin } from "../../../plot/origin";
import { captureCadScope, isSameCadScope } from "../../../plot/query/cadScope";
import { plotKeys } from "../../../plot/query/queryKeys";
import { dwgCardId, dwgErrorKey, fileNameOf, isDwgOrVirtual, keepPreviousDwgCard, normalizePathKey, type SheetSetCard } from "../cardModel";
import { dwgCardFromLayouts } from "../cardsFromReplies";
import { dedupePaths } from "../sheetSetDrop";
import { loadDrawingLayouts } from "../sheetSetRequests";
import { isDwgPath, layoutsFailureKey, readableDrawings, withDwgCardsMerged } from "./sourceCards";
import type { SourceHost } from "./sourceHost";

export interface DwgImport {
  importDwgLayouts(source: "files" | "active", paths?: readonly string[], remember?: boolean): Promise<void>;
  /** The card was removed by the user: an import already running does not bring it back. */
  noteRemoved(cardId: string): void;
}

export function useDwgImport(host: SourceHost, reloadRecentQuietly: () => void): DwgImport {
  const running = useRef<AbortController | null>(null);
  const removedCards = useRef(new Set<string>());

  useEffect(
    () => () => {
      running.current?.abort();
      running.current = null;
    },
    [],
  );

  const importDwgLayouts = useCallback(
    async (source: "files" | "active", paths: readonly string[] = [], remember = true) => {
      const { latest, mounted, queries, t, toast, setCards } = host;
      const s = latest.current;
      const client = s.selectedClient;
      if (!s.currentClientId || !client?.connected) {
        toast("warning", t("sheetsetDwg.noCad"));
        return;
      }
      if (running.current) {
        toast("info", t("sheetsetDwg.busy"));
        return;
      }
      const wanted = source === "files" ? dedupePaths(paths.filter(isDwgPath), normalizePathKey) : [];
      if (source === "files" && wanted.length === 0) return;

      const controller = new AbortController();
      running.current = controller;
      const clientId = s.currentClientId;
      const scope = captureCadScope(clientId);
      // The import reads the same drawings afresh: a refresh still running is overtaken.
      void queries.cancelQueries({ queryKey: plotKeys.drawingLayoutsOf(scope.instanceId, clientId) });
      const valid = () =>
        !controller.signal.aborted &&
        mounted.current &&
        isSameCadScope(scope, latest.current.currentClientId) &&
        Boolean(latest.current.selectedClient?.connected);

      const ids = wanted.map(dwgCardId);
      const startedRemoved = new Set(removedCards.current);
      for (const id of ids) {
        removedCards.current.delete(id);
        startedRemoved.delete(id);
      }
      if (s.activeSheetSetIdForDrawer && ids.includes(s.activeSheetSetIdForDrawer)) s.setActiveSheetSetIdForDrawer(null);
      const idSet = new Set(ids);
      s.setDstImporting({
        active: true,
        progress: 20,
        name: source === "active" ? t("sheetsetDwg.importActive") : fileNameOf(wanted[0] ?? ""),
        phase: t("sheetsetDwg.loading"),
        totalItems: Math.max(1, wanted.length),
      });
      setCards((cards) => cards.map((c) => (idSet.has(c.id) && isDwgOrVirtual(c) ? { ...c, loading: true } : c)));
      let touched = new Set(ids);
      try {
        await ensurePlotOrigin();
        const reply = await loadDrawingLayouts(clientId, { source, paths: wanted, remember, signal: controller.signal });
        if (!valid()) return;
        const now = new Date().toISOString();
        const drawings = reply.drawings ?? [];
        const readable = readableDrawings(drawings);
        const before = new Map(host.cards.current.map((c) => [c.id, c]));
        const updated: SheetSetCard[] = [];
        for (const entry of readable) {
          const id = dwgCardId(entry.dwgPath);
          // Removed while this import ran: stays removed.
          if (removedCards.current.has(id) && !startedRemoved.has(id)) continue;
          if (removedCards.current.has(id)) removedCards.current.delete(id);
          const previous = keepPreviousDwgCard(before.get(id));
          const lastOpenedAt = remember ? now : previous?.lastOpenedAt ?? before.get(id)?.lastOpenedAt;
          updated.push(dwgCardFromLayouts(entry, previous, lastOpenedAt, dwgErrorKey(entry.error)));
        }
        touched = new Set([...ids, ...updated.map((c) => c.id)]);
        setCards((cards) => withDwgCardsMerged(cards, updated));
        const unsaved = drawings.find((d) => d.hasFilePath === false);
        const failed = readable.filter((d) => d.error);
        if (unsaved) toast("warning", t(dwgErrorKey(unsaved.error) ?? "sheetsetDwg.saveFirst"));
        else if (failed.length > 0) toast("warning", t("sheetsetDwg.partialFailure", { count: failed.length }));
        else if (updated.length > 0) toast("success", t("sheetsetDwg.imported", { count: updated.length }));
        if (remember) reloadRecentQuietly();
      } catch (e) {
        if (!valid()) return;
        const key = layoutsFailureKey(e);
        setCards((cards) =>
          cards.map((c) => (idSet.has(c.id) ? { ...c, checked: false, loading: false, error: errorText(e), errorKey: key } : c)),
        );
        toast("warning", t(key));
      } finally {
        if (running.current === controller) {
          running.current = null;
          if (mounted.current) latest.current.setDstImporting(null);
        }
        if (valid()) setCards((cards) => cards.map((c) => (touched.has(c.id) && c.loading ? { ...c, loading: false } : c)));
      }
    },
    [host, reloadRecentQuietly],
  );

  const noteRemoved = useCallback((cardId: string) => {
    removedCards.current.add(cardId);
  }, []);

  return { importDwgLayouts, noteRemoved };
}
