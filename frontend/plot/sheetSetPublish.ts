// The Plot service's sheet-set publish run: one POST that stays open for the whole run, and its cancel.
import { postJson } from "./http";

const runPath = (clientId: string) => `/api/sheetsets/${encodeURIComponent(clientId)}/publish`;

export const sheetSetPublishService = {
  publish: <T>(clientId: string, request: unknown, signal?: AbortSignal) => postJson<T>(runPath(clientId), request, signal),
  cancel: (clientId: string, progressToken: string) =>
    postJson<{ accepted?: boolean }>(`${runPath(clientId)}/${encodeURIComponent(progressToken)}/cancel`, {}),
};
