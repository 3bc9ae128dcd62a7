// The Plot service's sheet-set source routes: DST reads, archives, drawing layouts, histories
// and the reset of a virtual sheet set.
import { getJson, postJson } from "../../plot/http";
import type { DrawingLayoutsEntry, SheetSetSnapshot, VirtualSheetSet } from "./cardModel";

/** The service takes at most this many drawings per layouts request. */
export const LAYOUT_CHUNK = 200;

export interface LoadDrawingLayoutsRequest {
  source: "files" | "active";
  paths?: readonly string[];
  remember: boolean;
  signal?: AbortSignal;
}

const clientPath = (clientId: string, rest: string) => `/api/sheetsets/${encodeURIComponent(clientId)}/${rest}`;

/** Layout snapshots of drawings; "files" goes in sequential chunks of 200, joined in order. */
export async function loadDrawingLayouts(clientId: string, request: LoadDrawingLayoutsRequest): Promise<{ drawings: DrawingLayoutsEntry[] }> {
  const { source, remember, signal } = request;
  const post = async (dwgPaths: string[]) => {
    const reply = await postJson<{ drawings?: DrawingLayoutsEntry[] }>(clientPath(clientId, "drawing-layouts"), { source, dwgPaths, remember }, signal);
    return Array.isArray(reply?.drawings) ? reply.drawings : [];
  };
  if (source === "active") return { drawings: await post([]) };
  const paths = [...(request.paths ?? [])];
  const drawings: DrawingLayoutsEntry[] = [];
  for (let at = 0; at < paths.length; at += LAYOUT_CHUNK) drawings.push(...(await post(paths.slice(at, at + LAYOUT_CHUNK))));
  return { drawings };
}

export function readSheetSet(dstPath: string, remember = true, signal?: AbortSignal): Promise<SheetSetSnapshot> {
  return postJson<SheetSetSnapshot>("/api/sheetsets/read", { dstPath, remember }, signal);
}

export function importSheetSetArchive(
  archivePath: string,
  destinationDirectory: string,
  signal?: AbortSignal,
): Promise<{ snapshots: SheetSetSnapshot[]; extractRootPath: string }> {
  return postJson("/api/sheetsets/import-archive", { archivePath, destinationDirectory }, signal);
}

export interface HistoryEntry {
  path: string;
  lastOpenedAt: string;
}

const historyList = (reply: unknown, key: "dstPath" | "dwgPath"): HistoryEntry[] =>
  (Array.isArray(reply) ? reply : []).map((e) => ({
    path: typeof e?.[key] === "string" ? e[key] : "",
    lastOpenedAt: typeof e?.lastOpenedAt === "string" ? e.lastOpenedAt : "",
  }));

export async function getDstHistory(signal?: AbortSignal): Promise<HistoryEntry[]> {
  return historyList(await getJson("/api/sheetsets/history", signal), "dstPath");
}

export async function getDwgHistory(signal?: AbortSignal): Promise<HistoryEntry[]> {
  return historyList(await getJson("/api/sheetsets/dwg-history", signal), "dwgPath");
}

export function resetVirtualSheetSet(
  clientId: string,
  body: { dwgPath: string; documentId: string; expectedRevision: number },
  signal?: AbortSignal,
): Promise<VirtualSheetSet> {
  return postJson<VirtualSheetSet>(clientPath(clientId, "virtual-dwg/reset"), body, signal);
}
