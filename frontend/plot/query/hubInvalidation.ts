// Keeps cached reads in step with the client list the hub pushes: a client that left takes
// its answers with it (reads still running are cancelled), and a client whose drawing
// changed has its answers refetched where they are on screen.
import type { QueryClient } from "@tanstack/react-query";

import type { CadClientInfo } from "../types";
import { drawingEpoch } from "./drawingEpoch";
import { plotKeys } from "./queryKeys";

export interface ClientListChange {
  instanceId: string;
  previous: readonly CadClientInfo[];
  next: readonly CadClientInfo[];
}

/** The ids whose cached answers are gone (`removed`) or out of date (`changed`). */
export function clientScopesToRefresh({ previous, next }: Pick<ClientListChange, "previous" | "next">): { removed: string[]; changed: string[] } {
  const now = new Map(next.map((c) => [c.clientId, drawingEpoch(c)]));
  const removed: string[] = [];
  const changed: string[] = [];
  for (const client of previous) {
    const epoch = now.get(client.clientId);
    if (epoch === undefined || epoch === "offline") removed.push(client.clientId);
    else if (epoch !== drawingEpoch(client)) changed.push(client.clientId);
  }
  return { removed, changed };
}

export function invalidateForClientList(client: QueryClient, change: ClientListChange): void {
  const { removed, changed } = clientScopesToRefresh(change);
  for (const id of removed) {
    const queryKey = plotKeys.cadClient(change.instanceId, id);
    void client.cancelQueries({ queryKey });
    client.removeQueries({ queryKey });
  }
  for (const id of changed) void client.invalidateQueries({ queryKey: plotKeys.cadClient(change.instanceId, id) });
}

/** A service instance that is no longer bound answers nothing more: its reads go. */
export function forgetInstance(client: QueryClient, instanceId: string): void {
  const queryKey = plotKeys.instance(instanceId);
  void client.cancelQueries({ queryKey });
  client.removeQueries({ queryKey });
}
