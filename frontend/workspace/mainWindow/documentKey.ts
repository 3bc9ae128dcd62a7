// Which drawing a CAD client has open, as one comparable key. Pure.
import type { CadClientInfo } from "../../plot/types";

/**
 * A drawing path as a key: trimmed, unquoted, with forward slashes and no trailing slash;
 * drive-letter and network paths compare without case, POSIX paths with it.
 */
export function documentKeyOfPath(path: string): string {
  let key = path.trim().replace(/^"+|"+$/g, "").trim().replace(/\\/g, "/").replace(/\/+$/, "");
  if (/^[A-Za-z]:\//.test(key) || key.startsWith("//")) key = key.toLocaleLowerCase("en-US");
  return key;
}

/** The active document path (else its name) as a key. */
export function documentKeyOf(client: Pick<CadClientInfo, "activeDocumentPath" | "activeDocumentName"> | null): string {
  if (!client) return "";
  const raw = (client.activeDocumentPath ?? "").trim() || (client.activeDocumentName ?? "").trim();
  return documentKeyOfPath(raw);
}

/** Whether the client is connected with a ready drawing that has a key. */
export function clientDocumentReady(client: Pick<CadClientInfo, "connected" | "documentReady" | "activeDocumentPath" | "activeDocumentName"> | null): boolean {
  return Boolean(client?.connected && client.documentReady && documentKeyOf(client));
}

/** The JSON text of [runtime instance, client, document key]. */
export const documentIdentityOf = (instanceId: string, clientId: string, documentKey: string) =>
  JSON.stringify([instanceId, clientId, documentKey]);

/** The JSON text of [runtime instance, the client's connection time]. */
export const connectionIdentityOf = (instanceId: string, connectedAt: string) => JSON.stringify([instanceId, connectedAt]);

/** The key under which a recognition stays valid: the document and the printer, "" while print settings are not ready. */
export const recognitionContextKeyOf = (printSettingsReady: boolean, documentIdentity: string, printer: string) =>
  printSettingsReady ? JSON.stringify([documentIdentity, printer]) : "";
