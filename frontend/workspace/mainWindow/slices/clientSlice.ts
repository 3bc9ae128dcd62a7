import { useMemo } from "react";

import { usePlotRuntimeStore } from "../../../plot/runtimeStore";
import type { CadClientInfo } from "../../../plot/types";
import { documentKeyOf } from "../documentKey";

export interface ClientSliceInput {
  currentClientId: string;
}

export interface ClientSlice {
  currentClientId: string;
  /** The runtime store's record of the current client, or null. */
  selectedClient: CadClientInfo | null;
  documentKey: string;
  isDocumentReady: boolean;
  isPrintSettingsReady: boolean;
  /** Changes whenever a running recognition must be dropped; "" while not ready. */
  recognitionContextKey: string;
}

export function useClientSlice({ currentClientId }: ClientSliceInput): ClientSlice {
  const clients = usePlotRuntimeStore((s) => s.clients);
  return useMemo(() => {
    const selectedClient = currentClientId ? (clients.find((c) => c.clientId === currentClientId) ?? null) : null;
    const documentKey = documentKeyOf(selectedClient);
    const isDocumentReady = Boolean(selectedClient?.connected && selectedClient.documentReady && documentKey);
    // Print-settings readiness and the recognition key come with the print-settings loader.
    return {
      currentClientId,
      selectedClient,
      documentKey,
      isDocumentReady,
      isPrintSettingsReady: false,
      recognitionContextKey: "",
    };
  }, [currentClientId, clients]);
}
