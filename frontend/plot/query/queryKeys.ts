// Query keys: every read is keyed by what its reply depends on, from the widest scope to the
// narrowest, so a change of scope invalidates by prefix. Reads from the Plot service begin
// with its instance id (a restarted service is a new cache); reads served by a CAD client add
// the client id and its drawing epoch; reads from the shell begin with "shell".
import { hashKey, type QueryKey } from "@tanstack/react-query";

export const plotKeys = {
  /** Everything read from one Plot instance. */
  instance: (instanceId: string) => ["plot", instanceId] as const,
  /** Everything one CAD client answered through that instance. */
  cadClient: (instanceId: string, clientId: string) => ["plot", instanceId, "cad", clientId] as const,
  /** What the client answered about the drawings open at one epoch. */
  cadDrawing: (instanceId: string, clientId: string, epoch: string) => ["plot", instanceId, "cad", clientId, epoch] as const,
  /** Layouts of named drawing files: they hold whichever drawing is open. */
  drawingLayoutsOf: (instanceId: string, clientId: string) => [...plotKeys.cadClient(instanceId, clientId), "drawingLayouts"] as const,
  drawingLayouts: (instanceId: string, clientId: string, paths: readonly string[]) =>
    [...plotKeys.drawingLayoutsOf(instanceId, clientId), [...paths]] as const,
  /** A printer's paper sizes as the client's plot engine lists them. */
  paperSizes: (instanceId: string, clientId: string, printer: string) =>
    [...plotKeys.cadClient(instanceId, clientId), "paperSizes", printer] as const,
  /** The blocks of the open drawing. */
  drawingBlocks: (instanceId: string, clientId: string, epoch: string) =>
    [...plotKeys.cadDrawing(instanceId, clientId, epoch), "blocks"] as const,
  recentSheetSetFiles: (instanceId: string) => ["plot", instanceId, "sheetSets", "recent"] as const,
  publishHistory: (instanceId: string) => ["plot", instanceId, "publishHistory"] as const,
  userPref: (instanceId: string, key: string) => ["plot", instanceId, "userPref", key] as const,
};

export const shellKeys = {
  supportInbox: (account: string) => ["shell", "supportInbox", account] as const,
};

/** Whether two keys name the same read. */
export function isSameKey(a: QueryKey, b: QueryKey): boolean {
  return hashKey(a) === hashKey(b);
}
