// The history page's list: pages of 50 tasks, one detail at a time, and clearing.
import { useCallback, useEffect, useRef, useState } from "react";

import { historyService } from "../../plot/history";
import type { PublishHistoryTask } from "./historyRecords";

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

export interface HistoryListCallbacks {
  onError(key: "loadFailed" | "detailFailed" | "clearFailed", detail: string): void;
  onCleared(): void;
}

export function usePublishHistoryList(callbacks: HistoryListCallbacks) {
  const [tasks, setTasks] = useState<PublishHistoryTask[]>([]);
  const [nextCursor, setNextCursor] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [detail, setDetail] = useState<PublishHistoryTask | null>(null);
  const latest = useRef(callbacks);
  latest.current = callbacks;
  // A clear or a newer load makes an older page reply meaningless.
  const generation = useRef(0);

  const load = useCallback(async (cursor: string | null) => {
    const mine = ++generation.current;
    setLoading(true);
    try {
      const page = await historyService.listTasks<PublishHistoryTask>(cursor);
      if (mine !== generation.current) return;
      setTasks((current) => (cursor ? [...current, ...page.items] : page.items));
      setNextCursor(page.nextCursor);
    } catch (e) {
      if (mine === generation.current) latest.current.onError("loadFailed", messageOf(e));
    } finally {
      if (mine === generation.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    void load(null);
    return () => {
      generation.current += 1;
    };
  }, [load]);

  const loadMore = useCallback(() => {
    if (nextCursor && !loading) void load(nextCursor);
  }, [load, loading, nextCursor]);

  const openDetail = useCallback(async (taskId: string) => {
    try {
      setDetail(await historyService.getTask<PublishHistoryTask>(taskId));
    } catch (e) {
      latest.current.onError("detailFailed", messageOf(e));
    }
  }, []);

  const clear = useCallback(async () => {
    try {
      await historyService.clear();
      generation.current += 1;
      setTasks([]);
      setNextCursor(null);
      setLoading(false);
      latest.current.onCleared();
    } catch (e) {
      latest.current.onError("clearFailed", messageOf(e));
    }
  }, []);

  return { tasks, nextCursor, loading, loadMore, detail, openDetail, closeDetail: () => setDetail(null), clear };
}
