import { useMemo } from "react";

import { usePlotRuntimeStore } from "../../../plot/runtimeStore";
import type { CadClientInfo } from "../../../plot/types";
import { clientDocumentReady, connectionIdentityOf, documentIdentityOf, documentKeyOf, recognitionContextKeyOf } from "../documentKey";

export interface ClientSliceInput {
  currentClientId: string;
}

export interface ClientSlice {
  currentClientId: string;
  /** The runtime store's record of the current client, or null. */
  selectedClient: CadClientInfo | null;
  documentKey: string;
  isDocumentReady: boolean;
  /** [runtime instance, client, document key] as JSON. */
  documentIdentity: string;
  /** [runtime instance, the client's connection time] as JSON. */
  connectionIdentity: string;
  isPrintSettingsReady: boolean;
  /** Changes whenever a running recognition must be dropped; "" while not ready. */
  recognitionContextKey: string;
}

/** The client's readiness values, before the print settings are known. */
export function useClientSlice({ currentClientId }: ClientSliceInput): ClientSlice {
  const clients = usePlotRuntimeStore((s) => s.clients);
  const instanceId = usePlotRuntimeStore((s) => s.runtime?.instanceId ?? "");
  return useMemo(() => {
    const selectedClient = currentClientId ? (clients.find((c) => c.clientId === currentClientId) ?? null) : null;
    const documentKey = documentKeyOf(selectedClient);
    const isDocumentReady = clientDocumentReady(selectedClient);
    return {
      currentClientId,
      selectedClient,
      documentKey,
      isDocumentReady,
      documentIdentity: documentIdentityOf(instanceId, currentClientId, documentKey),
      connectionIdentity: connectionIdentityOf(instanceId, selectedClient?.connectedAt ?? ""),
      isPrintSettingsReady: false,
      recognitionContextKey: "",
    };
  }, [currentClientId, clients, instanceId]);
}

/** The client values once the print-settings loader is known: ready for this client, keyed by document and printer. */
export function withPrintSettingsReadiness(client: ClientSlice, initializedClientId: string | null, printer: string): ClientSlice {
  const isPrintSettingsReady = client.isDocumentReady && !!client.currentClientId && initializedClientId === client.currentClientId;
  const recognitionContextKey = recognitionContextKeyOf(isPrintSettingsReady, client.documentIdentity, printer);
  if (isPrintSettingsReady === client.isPrintSettingsReady && recognitionContextKey === client.recognitionContextKey) return client;
  return { ...client, isPrintSettingsReady, recognitionContextKey };
}
