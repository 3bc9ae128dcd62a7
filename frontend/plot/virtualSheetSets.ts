// The Plot service's virtual sheet sets of drawings: read, save by revision, name the top-level subsets.
import { getJson, postJson, putJson } from "./http";

/** The client segment of naming: the id of a connected client, else "none". */
export const namingClientSegment = (clientId: string | null | undefined, connected: boolean) =>
  connected && clientId ? encodeURIComponent(clientId) : "none";

export const virtualSheetSetService = {
  get: <T>(dwgPath: string, signal?: AbortSignal) => getJson<T>(`/api/sheetsets/virtual-dwg?dwgPath=${encodeURIComponent(dwgPath)}`, signal),
  save: <T>(request: unknown, signal?: AbortSignal) => putJson<T>("/api/sheetsets/virtual-dwg", request, signal),
  generateNames: <T>(clientSegment: string, request: unknown, signal?: AbortSignal) =>
    postJson<T>(`/api/sheetsets/${clientSegment}/virtual-dwg/generate-names`, request, signal),
};
