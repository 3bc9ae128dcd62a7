// Drawing cards follow the selected client, its connection and the running Plot instance: a
// change re-reads their layouts, and a lost client marks them unavailable. A newer refresh,
// an import of the client or an unmount cancels the read, so its reply never lands.
import { useEffect } from "react";

import { errorText } from "../../../frame/lib/errorText";
import { ensurePlotOrigin } from "../../../plot/origin";
import { captureCadScope, isSameCadScope } from "../../../plot/query/cadScope";
import { isSupersededRead } from "../../../plot/query/queryClient";
import { plotKeys } from "../../../plot/query/queryKeys";
import { usePlotRuntimeStore } from "../../../plot/runtimeStore";
import { dwgCardId, dwgErrorKey, isDwgOrVirtual, keepPreviousDwgCard, type SheetSetCard } from "../cardModel";
import { dwgCardFromLayouts } from "../cardsFromReplies";
import { loadDrawingLayouts } from "../sheetSetRequests";
import { sheetSetText } from "../texts";
import { layoutsFailureKey, readableDrawings } from "./sourceCards";
import type { SourceHost } from "./sourceHost";

export function useDrawingCardRefresh(host: SourceHost, currentClientId: string, connected: boolean) {
  const instanceId = usePlotRuntimeStore((s) => s.runtime?.instanceId ?? "");
  useEffect(() => {
    const { latest, mounted, queries, setCards } = host;
    const clientId = latest.current.currentClientId;
    const scope = captureCadScope(clientId);
    const targets = host.cards.current.filter((c) => isDwgOrVirtual(c) && (c.dwgPath ?? "").trim() !== "");
    if (targets.length === 0) return;
    const ids = new Set(targets.map((c) => c.id));
    if (!connected || !clientId) {
      const key = "sheetsetDwg.noCad";
      setCards((cards) =>
        cards.map((c) => (ids.has(c.id) ? { ...c, checked: false, loading: false, error: sheetSetText("cadDisconnected", latest.current.lang), errorKey: key } : c)),
      );
      return;
    }
    const paths = targets.map((c) => c.dwgPath!);
    const queryKey = plotKeys.drawingLayouts(instanceId, clientId, paths);
    let superseded = false;
    const valid = () => !superseded && mounted.current && isSameCadScope(scope, latest.current.currentClientId);
    setCards((cards) => cards.map((c) => (ids.has(c.id) ? { ...c, loading: true } : c)));
    void (async () => {
      try {
        await ensurePlotOrigin();
        const reply = await queries.fetchQuery({
          queryKey,
          queryFn: ({ signal }) => loadDrawingLayouts(clientId, { source: "files", paths, remember: false, signal }),
        });
        if (!valid()) return;
        const before = new Map(host.cards.current.map((c) => [c.id, c]));
        const updated = readableDrawings(reply.drawings ?? [])
          .map((entry) => {
            const old = before.get(dwgCardId(entry.dwgPath));
            return old ? dwgCardFromLayouts(entry, keepPreviousDwgCard(old), old.lastOpenedAt, dwgErrorKey(entry.error)) : null;
          })
          .filter((c): c is SheetSetCard => c !== null);
        const byId = new Map(updated.map((c) => [c.id, c]));
        setCards((cards) => cards.map((c) => byId.get(c.id) ?? c));
      } catch (e) {
        if (isSupersededRead(e)) superseded = true;
        if (!valid()) return;
        console.warn("[SheetSet] imported DWG refresh failed", e);
        const key = layoutsFailureKey(e);
        setCards((cards) => cards.map((c) => (ids.has(c.id) ? { ...c, checked: false, error: errorText(e), errorKey: key } : c)));
      } finally {
        if (valid()) setCards((cards) => cards.map((c) => (ids.has(c.id) && c.loading ? { ...c, loading: false } : c)));
      }
    })();
    return () => {
      superseded = true;
      void queries.cancelQueries({ queryKey, exact: true });
    };
  }, [host, currentClientId, connected, instanceId]);
}
