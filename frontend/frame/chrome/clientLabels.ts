// How a CAD client is named in the chrome, the popover and the dashboard.
import type { CadClientInfo } from "../../plot/types";

type ClientNaming = Pick<CadClientInfo, "cadVersion" | "clientName" | "processName" | "processId">;

const PRODUCT = "AutoCAD";
const NAME_WITH_RELEASE = /^autocad\s*\d{4}\b/i;

/** The CAD version, unless it is the bare product word and the client name carries the release. */
export function clientDisplayName(client: Partial<ClientNaming>): string {
  const version = (client.cadVersion ?? "").trim();
  const name = (client.clientName ?? "").trim();
  if (version === "" || (version.toLowerCase() === PRODUCT.toLowerCase() && NAME_WITH_RELEASE.test(name))) {
    return name || version || PRODUCT;
  }
  return version;
}

export function clientProcessLabel(client: Partial<ClientNaming>): string {
  const process = (client.processName ?? "").trim() || PRODUCT;
  const pid = typeof client.processId === "number" && client.processId > 0 ? String(client.processId) : "—";
  return `${process} · PID ${pid}`;
}

export function clientIdentityLabel(client: Partial<ClientNaming>): string {
  return `${clientDisplayName(client)} · ${clientProcessLabel(client)}`;
}
