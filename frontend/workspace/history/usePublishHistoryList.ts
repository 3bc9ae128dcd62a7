// The history page's list: pages of 50 tasks, one detail at a time, and clearing. The pages
// are one cached read per Plot instance: opening the page again refetches them, and a reply
// that a clear or a newer load overtook never reaches the list.
import { useInfiniteQuery, type InfiniteData } from "@tanstack/react-query";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { historyService, type HistoryPage } from "../../plot/history";
import { usePlotQueryClient, isSupersededRead } from "../../plot/query/queryClient";
import { plotKeys } from "../../plot/query/queryKeys";
import { usePlotRuntimeStore } from "../../plot/runtimeStore";
import { useLatest } from "../mainWindow/useLatest";
import type { PublishHistoryTask } from "./historyRecords";

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

type Pages = InfiniteData<HistoryPage<PublishHistoryTask>, string | null>;
const CLEARED: Pages = { pages: [{ items: [], nextCursor: null }], pageParams: [null] };

export interface HistoryListCallbacks {
  onError(key: "loadFailed" | "detailFailed" | "clearFailed", detail: string): void;
  onCleared(): void;
}

export function usePublishHistoryList(callbacks: HistoryListCallbacks) {
  const client = usePlotQueryClient();
  const instanceId = usePlotRuntimeStore((s) => s.runtime?.instanceId ?? "");
  const queryKey = useMemo(() => plotKeys.publishHistory(instanceId), [instanceId]);
  const [detail, setDetail] = useState<PublishHistoryTask | null>(null);
  const latest = useLatest(callbacks);

  const query = useInfiniteQuery(
    {
      queryKey,
      queryFn: ({ pageParam, signal }) => historyService.listTasks<PublishHistoryTask>(pageParam, signal),
      initialPageParam: null as string | null,
      getNextPageParam: (last) => last.nextCursor,
      // Each visit shows the history as it is now.
      refetchOnMount: "always",
    },
    client,
  );

  // Each failure is told once, by the mount that saw it happen.
  const reportedErrors = useRef(query.errorUpdateCount);
  const { error, errorUpdateCount } = query;
  useEffect(() => {
    if (errorUpdateCount <= reportedErrors.current) return;
    reportedErrors.current = errorUpdateCount;
    if (error && !isSupersededRead(error)) latest.current.onError("loadFailed", messageOf(error));
  }, [latest, error, errorUpdateCount]);

  const pages = query.data?.pages ?? [];
  const tasks = pages.flatMap((p) => p.items);
  const nextCursor = pages.at(-1)?.nextCursor ?? null;
  const loading = query.isFetching;
  const { fetchNextPage } = query;

  const loadMore = useCallback(() => {
    if (nextCursor && !loading) void fetchNextPage();
  }, [fetchNextPage, loading, nextCursor]);

  const openDetail = useCallback(async (taskId: string) => {
    try {
      setDetail(await historyService.getTask<PublishHistoryTask>(taskId));
    } catch (e) {
      latest.current.onError("detailFailed", messageOf(e));
    }
  }, [latest]);

  const clear = useCallback(async () => {
    try {
      await historyService.clear();
      await client.cancelQueries({ queryKey });
      client.setQueryData<Pages>(queryKey, CLEARED);
      latest.current.onCleared();
    } catch (e) {
      latest.current.onError("clearFailed", messageOf(e));
    }
  }, [latest, client, queryKey]);

  return { tasks, nextCursor, loading, loadMore, detail, openDetail, closeDetail: () => setDetail(null), clear };
}
