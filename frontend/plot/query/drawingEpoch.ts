// A CAD client's answers about its open drawing hold for one epoch: they change when the
// client reconnects or has another drawing open. Readiness is left out: a drawing that is
// busy for a moment is still the same drawing.
import type { CadClientInfo } from "../types";

export function drawingEpoch(client: Pick<CadClientInfo, "connected" | "connectedAt" | "activeDocumentPath" | "activeDocumentName"> | null | undefined): string {
  if (!client?.connected) return "offline";
  return [client.connectedAt, client.activeDocumentPath, client.activeDocumentName].join("|");
}
