// The advanced panel's reads: the stored preset of the last custom run, read again at each
// opening, and a printer's paper sizes, kept per printer once the client listed them.
import { useQuery } from "@tanstack/react-query";
import { useCallback } from "react";

import { preferencesService } from "../../../plot/preferences";
import { captureCadScope, isSameCadScope } from "../../../plot/query/cadScope";
import { usePlotQueryClient } from "../../../plot/query/queryClient";
import { plotKeys } from "../../../plot/query/queryKeys";
import { getPaperSizes } from "../../../plot/requests";
import { usePlotRuntimeStore } from "../../../plot/runtimeStore";
import type { PaperRecord } from "../../../plot/types";
import { LAST_CUSTOM_PUBLISH_KEY, parseSheetSetPlotPreset } from "../sheetSetPlotPreset";
import { useSheetSetPlotSettingsStore, type SheetSetPlotPreset } from "../sheetSetPlotSettingsStore";

/** The stored preset while the panel is shown; null while it is read, missing or unreadable. */
export function useStoredPreset(show: boolean): { preset: SheetSetPlotPreset | null; loading: boolean } {
  const client = usePlotQueryClient();
  const instanceId = usePlotRuntimeStore((s) => s.runtime?.instanceId ?? "");
  const query = useQuery(
    {
      queryKey: plotKeys.userPref(instanceId, LAST_CUSTOM_PUBLISH_KEY),
      queryFn: ({ signal }) => preferencesService.getUserPref(LAST_CUSTOM_PUBLISH_KEY, signal),
      enabled: show,
      refetchOnMount: "always",
      select: parseSheetSetPlotPreset,
    },
    client,
  );
  const loading = show && query.isFetching;
  return { preset: loading || query.isError ? null : (query.data ?? null), loading };
}

/** Reads a printer's paper sizes once per client; a list that arrives for another client is not kept. */
export function usePaperSizes(clientId: string): (printer: string) => Promise<PaperRecord[]> {
  const client = usePlotQueryClient();
  return useCallback(
    async (printer: string) => {
      const cached = useSheetSetPlotSettingsStore.getState().papersByPrinter[printer];
      if (cached) return cached;
      const scope = captureCadScope(clientId);
      const list = await client.fetchQuery({
        queryKey: plotKeys.paperSizes(scope.instanceId, clientId, printer),
        queryFn: ({ signal }) => getPaperSizes(clientId, printer, signal),
      });
      if (isSameCadScope(scope)) useSheetSetPlotSettingsStore.getState().cachePapers(printer, list);
      return list;
    },
    [client, clientId],
  );
}
