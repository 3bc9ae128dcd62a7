// The recent-files list of the sheet-set page: each refresh cancels the one it overtakes, so
// only the newest reply reaches the list.
import { useCallback } from "react";

import { ensurePlotOrigin } from "../../../plot/origin";
import { isSupersededRead } from "../../../plot/query/queryClient";
import { isSameKey, plotKeys } from "../../../plot/query/queryKeys";
import { mergeRecentFiles } from "../recentFiles";
import { getDstHistory, getDwgHistory } from "../sheetSetRequests";
import { instanceOf, type SourceHost } from "./sourceHost";

export function useRecentSheetSetFiles(host: SourceHost) {
  const handleRefreshRecentSheetSetFiles = useCallback(async () => {
    const { latest, mounted, queries } = host;
    const queryKey = plotKeys.recentSheetSetFiles(instanceOf());
    const current = () => mounted.current && isSameKey(queryKey, plotKeys.recentSheetSetFiles(instanceOf()));
    latest.current.setRecentSheetSetFilesLoading(true);
    await queries.cancelQueries({ queryKey, exact: true });
    try {
      const files = await queries.fetchQuery({
        queryKey,
        queryFn: async ({ signal }) => {
          await ensurePlotOrigin();
          const [dst, dwg] = await Promise.all([getDstHistory(signal), getDwgHistory(signal)]);
          return mergeRecentFiles(dst, dwg);
        },
      });
      if (current()) {
        latest.current.setRecentSheetSetFiles(files);
        latest.current.setRecentSheetSetFilesLoading(false);
      }
    } catch (e) {
      if (isSupersededRead(e)) return;
      if (current()) latest.current.setRecentSheetSetFilesLoading(false);
      throw e;
    }
  }, [host]);

  /** After an import that wrote the service's history; a failure only goes to the console. */
  const reloadRecentQuietly = useCallback(() => {
    handleRefreshRecentSheetSetFiles().catch((e) => console.warn("[SheetSet] recent files refresh failed", e));
  }, [handleRefreshRecentSheetSetFiles]);

  return { handleRefreshRecentSheetSetFiles, reloadRecentQuietly };
}
