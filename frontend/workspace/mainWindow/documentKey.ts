// Which drawing a CAD client has open, as one comparable key. Pure.
import type { CadClientInfo } from "../../plot/types";

/**
 * The active document path (else its name), trimmed, unquoted, with forward slashes and no
 * trailing slash; drive-letter and network paths compare without case.
 */
export function documentKeyOf(client: Pick<CadClientInfo, "activeDocumentPath" | "activeDocumentName"> | null): string {
  if (!client) return "";
  const raw = (client.activeDocumentPath ?? "").trim() || (client.activeDocumentName ?? "").trim();
  let key = raw.replace(/^"+|"+$/g, "").trim().replace(/\\/g, "/").replace(/\/+$/, "");
  if (/^[A-Za-z]:\//.test(key) || key.startsWith("//")) key = key.toLocaleLowerCase("en-US");
  return key;
}
