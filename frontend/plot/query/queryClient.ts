// The window's one cache of reads from the Plot service and the shell. A read is keyed by
// what it depends on (see queryKeys.ts), so equal reads share one request, a read whose
// key has moved on is cancelled, and a late reply can only land under its own key.
import { QueryClient, QueryClientContext, isCancelledError } from "@tanstack/react-query";
import { useContext } from "react";

export function createPlotQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        // Errors reach the screen at once, as the hand-written loaders always did: a failed
        // read of a local service is not made better by trying again unseen.
        retry: false,
        // Replies are invalidated by hub events and by the writes that change them, never
        // by the window gaining focus (a desktop window gains it all the time).
        refetchOnWindowFocus: false,
        refetchOnReconnect: false,
        staleTime: 0,
      },
      mutations: { retry: false },
    },
  });
}

/** The window's client; the frame's bootstrap provides it to the tree. */
export const appQueryClient = createPlotQueryClient();

/**
 * The provided client. A tree mounted on its own, outside the bootstrap's provider, gets the
 * window's client all the same: there is one cache per window either way.
 */
export function usePlotQueryClient(): QueryClient {
  return useContext(QueryClientContext) ?? appQueryClient;
}

/** True when a read ended because a newer read or an unmount cancelled it: such an end is silent. */
export function isSupersededRead(error: unknown): boolean {
  return isCancelledError(error) || (error instanceof DOMException && error.name === "AbortError");
}
