import { useCallback, useEffect, useRef, useState } from "react";

import { invoke } from "../frame/bridge/bridge";
import { EMPTY_INBOX, markedAllRead, markedRead, type InboxPage } from "./notifications";
import "./shellCommands";

export const INBOX_POLL_MS = 30_000;

export interface SupportInbox {
  data: InboxPage;
  busy: boolean;
  error: unknown;
  refresh(force?: boolean): Promise<void>;
  read(id: number): Promise<void>;
  readAll(): Promise<void>;
}

const canRequest = () => document.visibilityState !== "hidden" && navigator.onLine !== false;

/**
 * The verified account's inbox: fetched at once, every 30 s, on focus, when the browser is
 * back online and whenever the document's visibility changes. Results of an earlier
 * account or of a superseded request are dropped.
 */
export function useSupportInbox(account: string | null, open: boolean, pollMs = INBOX_POLL_MS): SupportInbox {
  const [page, setPage] = useState<{ owner: string | null; data: InboxPage }>({ owner: null, data: EMPTY_INBOX });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const generation = useRef(0);
  const request = useRef(0);
  const inFlight = useRef<number | null>(null);
  const accountRef = useRef(account);
  const pageRef = useRef(page);
  accountRef.current = account;
  pageRef.current = page;

  const refresh = useCallback(async (force = false) => {
    const owner = accountRef.current;
    if (!owner || !canRequest()) return;
    if (!force && inFlight.current !== null) return;
    const gen = generation.current;
    const mine = ++request.current;
    inFlight.current = mine;
    setBusy(true);
    try {
      const data = await invoke("support_inbox", { pageSize: 20 });
      if (gen === generation.current && mine === request.current && owner === accountRef.current) {
        setPage({ owner, data });
        setError(null);
      }
    } catch (e) {
      if (gen === generation.current && mine === request.current && owner === accountRef.current) setError(e);
    } finally {
      if (inFlight.current === mine) {
        inFlight.current = null;
        setBusy(false);
      }
    }
  }, []);

  useEffect(() => {
    generation.current += 1;
    inFlight.current = null;
    setPage({ owner: null, data: EMPTY_INBOX });
    setError(null);
    setBusy(false);
    if (!account) return;
    void refresh();
    const timer = window.setInterval(() => void refresh(), pollMs);
    const again = () => void refresh();
    window.addEventListener("focus", again);
    window.addEventListener("online", again);
    document.addEventListener("visibilitychange", again);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", again);
      window.removeEventListener("online", again);
      document.removeEventListener("visibilitychange", again);
    };
  }, [account, pollMs, refresh]);

  useEffect(() => {
    if (open) void refresh();
  }, [open, refresh]);

  const read = useCallback(async (id: number) => {
    const owner = accountRef.current;
    const current = pageRef.current;
    if (!owner || current.owner !== owner) return;
    const item = current.data.items.find((i) => i.id === id);
    if (!item || item.readAt) return;
    const gen = generation.current;
    await invoke("support_mark_read", { id });
    if (gen !== generation.current || owner !== accountRef.current) return;
    request.current += 1;  // a refresh in flight must not undo the mark
    setPage((p) => (p.owner === owner ? { owner, data: markedRead(p.data, id, new Date().toISOString()) } : p));
  }, []);

  const readAll = useCallback(async () => {
    const owner = accountRef.current;
    const current = pageRef.current;
    if (!owner || current.owner !== owner || current.data.unreadCount <= 0) return;
    const { throughId, unreadCount } = current.data;
    const gen = generation.current;
    await invoke("support_mark_all_read", { throughId });
    if (gen !== generation.current || owner !== accountRef.current) return;
    request.current += 1;
    setPage((p) =>
      p.owner === owner ? { owner, data: markedAllRead(p.data, throughId, unreadCount, new Date().toISOString()) } : p,
    );
    await refresh(true);
  }, [refresh]);

  const data = page.owner !== null && page.owner === account ? page.data : EMPTY_INBOX;
  return { data, busy, error, refresh, read, readAll };
}
