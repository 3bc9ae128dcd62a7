// Counts the shell's reports that the hidden main window was shown again for this client's
// current-document page, so that page recognises the drawing afresh.
import { useEffect, useState } from "react";

import { subscribeEvent } from "../../frame/bridge/bridge";
import { useLatest } from "./useLatest";

/** Whether a reopening intent names this client's current-document page (or no page). */
export function reopensCurrentDocument(intent: { target?: string; clientId?: string | null; route?: string | null } | null, clientId: string): boolean {
  if (!intent || intent.target !== "client" || !clientId || intent.clientId !== clientId) return false;
  return !intent.route || intent.route === "model-current";
}

export function useReopenCounter(clientId: string): number {
  const [count, setCount] = useState(0);
  const client = useLatest(clientId);
  useEffect(() => {
    const sub = subscribeEvent("main-window-reopened", (intent) => {
      if (reopensCurrentDocument(intent, client.current)) setCount((n) => n + 1);
    });
    sub.ready.catch(() => {});
    return () => sub.dispose();
  }, [client]);
  return count;
}
