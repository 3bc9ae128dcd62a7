import { House, RadioTower, TriangleAlert } from "lucide-react";

import { useTranslation } from "./messages/translate";
import { usePlotRuntimeStore } from "../plot/runtimeStore";
import { Button } from "./widgets/Button";
import styles from "./MainLayout.module.css";

/** The CAD label of a client: its version, or its name when that names the release year. */
function cadLabel(cadVersion: string, clientName: string): string {
  const v = (cadVersion ?? "").trim();
  if (v && !(v === "AutoCAD" && /AutoCAD\s*\d{4}/.test(clientName ?? ""))) return v;
  return clientName || v;
}

/** Blocks the main content while the selected client is offline or has no ready drawing. */
export function ClientBlocker(props: { onBackHome(): void }) {
  const { t } = useTranslation();
  const client = usePlotRuntimeStore((s) => s.selectedClientSnapshot);
  // With the service down every client looks lost; the truth is the service, which Home restarts.
  const serviceDown = usePlotRuntimeStore((s) => s.phase === "offline" || s.phase === "error");
  if (!client || (client.connected && client.documentReady)) return null;
  const state = serviceDown ? "service-offline" : client.connected ? "waiting" : "offline";
  const text =
    state === "service-offline"
      ? { title: t("workspace.serviceOfflineTitle"), description: t("workspace.serviceOfflineDescription") }
      : state === "waiting"
        ? { title: t("workspace.waitingTitle"), description: t("workspace.waitingDescription") }
        : {
            title: t("workspace.offlineTitle"),
            description: t("workspace.offlineDescription", {
              cadVersion: cadLabel(client.cadVersion, client.clientName),
              processName: client.processName,
              processId: client.processId,
            }),
          };
  return (
    <div className={styles.blocker} role="alert" data-client-blocker={state}>
      <div className={styles.blockerCard}>
        {state === "waiting" ? <RadioTower aria-hidden="true" /> : <TriangleAlert aria-hidden="true" />}
        <h2>{text.title}</h2>
        <p>{text.description}</p>
        <Button variant="primary" icon={<House size={16} aria-hidden="true" />} onClick={props.onBackHome}>
          {t("navigation.backHome")}
        </Button>
      </div>
    </div>
  );
}
