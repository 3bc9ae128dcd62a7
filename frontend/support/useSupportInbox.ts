import { useQuery } from "@tanstack/react-query";
import { useCallback, useEffect, useRef, useState } from "react";

import { invoke } from "../frame/bridge/bridge";
import { isSupersededRead, usePlotQueryClient } from "../plot/query/queryClient";
import { shellKeys } from "../plot/query/queryKeys";
import { EMPTY_INBOX, markedAllRead, markedRead, type InboxPage } from "./notifications";
import "./shellCommands";

export const INBOX_POLL_MS = 30_000;

export interface SupportInbox {
  data: InboxPage;
  busy: boolean;
  error: unknown;
  /** The browser has no network: the list may be stale or missing, not empty. */
  offline: boolean;
  refresh(force?: boolean): Promise<void>;
  read(id: number): Promise<void>;
  readAll(): Promise<void>;
}

const canRequest = () => document.visibilityState !== "hidden" && navigator.onLine !== false;

/** The first page of one account's inbox; an account left behind keeps nothing cached. */
const inboxRead = (account: string) => ({
  queryKey: shellKeys.supportInbox(account),
  queryFn: () => invoke("support_inbox", { pageSize: 20 }),
  gcTime: 0,
});

/**
 * The verified account's inbox: fetched at once, every 30 s, on focus, when the browser is
 * back online and whenever the document's visibility changes. The inbox is one cached read
 * per account, so a reply for an earlier account never shows; a mark cancels the read in
 * flight, so a reply from before the mark never undoes it.
 */
export function useSupportInbox(account: string | null, open: boolean, pollMs = INBOX_POLL_MS): SupportInbox {
  const queries = usePlotQueryClient();
  const [offline, setOffline] = useState(() => navigator.onLine === false);
  const accountRef = useRef(account);
  useEffect(() => {
    accountRef.current = account;
  });
  // Fetched only by the rules above, never by mounting.
  const query = useQuery({ ...inboxRead(account ?? ""), enabled: false }, queries);

  const refresh = useCallback(
    async (force = false) => {
      const owner = accountRef.current;
      if (!owner || !canRequest()) return;
      const read = inboxRead(owner);
      // A forced refresh replaces the one in flight; any other joins it.
      if (force) await queries.cancelQueries({ queryKey: read.queryKey, exact: true });
      try {
        await queries.fetchQuery(read);
      } catch {
        // The query holds the failure for the screen; a superseded read ends silently.
      }
    },
    [queries],
  );

  /** Applies a mark to the shown page, after cancelling a read that began before it. */
  const applyMark = useCallback(
    async (owner: string, change: (page: InboxPage) => InboxPage) => {
      const key = shellKeys.supportInbox(owner);
      await queries.cancelQueries({ queryKey: key, exact: true });
      if (owner !== accountRef.current) return;
      queries.setQueryData<InboxPage>(key, (page) => (page ? change(page) : page));
    },
    [queries],
  );

  useEffect(() => {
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

  useEffect(() => {
    const follow = () => setOffline(navigator.onLine === false);
    window.addEventListener("online", follow);
    window.addEventListener("offline", follow);
    return () => {
      window.removeEventListener("online", follow);
      window.removeEventListener("offline", follow);
    };
  }, []);

  const shown = account ? query.data : undefined;

  const read = useCallback(
    async (id: number) => {
      const owner = accountRef.current;
      if (!owner) return;
      const item = queries.getQueryData<InboxPage>(shellKeys.supportInbox(owner))?.items.find((i) => i.id === id);
      if (!item || item.readAt) return;
      await invoke("support_mark_read", { id });
      if (owner !== accountRef.current) return;
      await applyMark(owner, (page) => markedRead(page, id, new Date().toISOString()));
    },
    [queries, applyMark],
  );

  const readAll = useCallback(async () => {
    const owner = accountRef.current;
    if (!owner) return;
    const current = queries.getQueryData<InboxPage>(shellKeys.supportInbox(owner));
    if (!current || current.unreadCount <= 0) return;
    const { throughId, unreadCount } = current;
    await invoke("support_mark_all_read", { throughId });
    if (owner !== accountRef.current) return;
    await applyMark(owner, (page) => markedAllRead(page, throughId, unreadCount, new Date().toISOString()));
    await refresh(true);
  }, [queries, applyMark, refresh]);

  return {
    data: shown ?? EMPTY_INBOX,
    busy: Boolean(account) && query.isFetching,
    error: account && !isSupersededRead(query.error) ? query.error : null,
    offline,
    refresh,
    read,
    readAll,
  };
}
