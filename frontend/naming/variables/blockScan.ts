// The block scan reads the blocks of the drawing open in a CAD client. Its reply belongs to
// that drawing: once the client, its drawing or the Plot instance changed, it is dropped.
import type { QueryClient } from "@tanstack/react-query";

import { drawingEpoch } from "../../plot/query/drawingEpoch";
import { isSameKey, plotKeys } from "../../plot/query/queryKeys";
import { queryAllBlocks } from "../../plot/requests";
import { usePlotRuntimeStore } from "../../plot/runtimeStore";
import type { BlockRecord } from "../../plot/types";

/** The key of a block scan of `clientId`'s drawing as it is open now. */
export function drawingBlocksKey(clientId: string) {
  const { runtime, clients } = usePlotRuntimeStore.getState();
  return plotKeys.drawingBlocks(runtime?.instanceId ?? "", clientId, drawingEpoch(clients.find((c) => c.clientId === clientId)));
}

export interface BlockScan {
  blocks: BlockRecord[];
  /** True while the scanned drawing is still the one `clientId` has open. */
  isCurrent(clientId: string): boolean;
}

export async function scanDrawingBlocks(client: QueryClient, clientId: string): Promise<BlockScan> {
  const queryKey = drawingBlocksKey(clientId);
  const blocks = await client.fetchQuery({ queryKey, queryFn: ({ signal }) => queryAllBlocks(clientId, signal) });
  return { blocks, isCurrent: (now) => isSameKey(queryKey, drawingBlocksKey(now)) };
}
