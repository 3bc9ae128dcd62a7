import { House, RadioTower, TriangleAlert } from "lucide-react";

import { useTranslation } from "./messages/translate";
import { usePlotRuntimeStore } from "../plot/runtimeStore";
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
  if (!client || (client.connected && client.documentReady)) return null;
  const online = client.connected;
  return (
    <div className={styles.blocker} role="alert" data-client-blocker={online ? "waiting" : "offline"}>
      <div className={styles.blockerCard}>
        {online ? <RadioTower aria-hidden="true" /> : <TriangleAlert aria-hidden="true" />}
        <h2>{t(online ? "workspace.waitingTitle" : "workspace.offlineTitle")}</h2>
        <p>
          {online
            ? t("workspace.waitingDescription")
            : t("workspace.offlineDescription", {
                cadVersion: cadLabel(client.cadVersion, client.clientName),
                processName: client.processName,
                processId: client.processId,
              })}
        </p>
        <button type="button" onClick={props.onBackHome}>
          <House size={16} aria-hidden="true" />
          {t("navigation.backHome")}
        </button>
      </div>
    </div>
  );
}
