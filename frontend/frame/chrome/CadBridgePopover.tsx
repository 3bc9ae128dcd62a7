import { Plug, RefreshCw } from "lucide-react";
import { useRef, useState, type SyntheticEvent } from "react";

import { useTranslation } from "../messages/translate";
import type { MessageKey } from "../messages/registry";
import { Button } from "../widgets/Button";
import { Select } from "../widgets/Select";
import { TourTooltip, useTourTooltip } from "../widgets/TourTooltip";
import { isUsableCadClient } from "../../plot/requests";
import { usePlotRuntimeStore } from "../../plot/runtimeStore";
import { clientDisplayName, clientProcessLabel } from "./clientLabels";
import styles from "./CadBridgePopover.module.css";

export interface CadBridgePopoverProps {
  open: boolean;
  onClose(): void;
  triggerToast(type: string, message: string): void;
}

const stop = (e: SyntheticEvent) => e.stopPropagation();

/** The Plot service and the selected CAD client, with the choice of another usable client. */
export function CadBridgePopover({ open, onClose, triggerToast }: CadBridgePopoverProps) {
  const { t } = useTranslation();
  const clients = usePlotRuntimeStore((s) => s.clients);
  const selectedClientId = usePlotRuntimeStore((s) => s.selectedClientId);
  const snapshot = usePlotRuntimeStore((s) => s.selectedClientSnapshot);
  const runtime = usePlotRuntimeStore((s) => s.runtime);
  const phase = usePlotRuntimeStore((s) => s.phase);
  const { tooltip, clearTooltip, handlers } = useTourTooltip();
  const checking = useRef(false);
  const [busy, setBusy] = useState(false);
  if (!open) return null;

  const current = clients.find((c) => c.clientId === selectedClientId) ?? snapshot;
  const usable = clients.filter(isUsableCadClient);
  const options = usable.map((c) => ({
    value: c.clientId,
    label: `${clientDisplayName(c)} · PID ${c.processId} · ${t("runtime.online")}`,
  }));
  const connected = current?.connected === true;

  const check = async () => {
    if (checking.current) return;
    checking.current = true;
    setBusy(true);
    try {
      const store = usePlotRuntimeStore.getState();
      const status = await store.checkStatus();
      if (status.running) await store.refreshClients();
      triggerToast(status.running ? "success" : "warning", t(status.running ? "runtime.statusRefreshed" : "runtime.statusRefreshOffline"));
    } catch (e) {
      console.error("[CadBridgePopover] Runtime status check failed", e);
      triggerToast("error", t("runtime.statusRefreshOffline"));
    } finally {
      checking.current = false;
      setBusy(false);
    }
  };

  const rows: Array<{ label: string; value: string; accent: boolean }> = [
    { label: "Plot", value: runtime?.origin || t(phase === "starting" ? "runtime.starting" : "runtime.offline"), accent: false },
    { label: t("cad.plotPid"), value: runtime ? String(runtime.pid) : "--", accent: false },
    { label: t("cad.version"), value: current ? clientDisplayName(current) : "--", accent: true },
    { label: t("cad.process"), value: current ? clientProcessLabel(current) : "--", accent: true },
    { label: t("cad.clientId"), value: current?.clientId || "--", accent: true },
    {
      label: t("cad.activeDrawing"),
      value: current?.documentReady ? current.activeDocumentName || "DWG" : t("cad.notReady"),
      accent: true,
    },
  ];

  return (
    <div className={styles.popover} role="dialog" aria-labelledby="cad-bridge-title" data-dropdown-root="true" onClick={stop} onMouseDown={stop}>
      <div className={styles.header}>
        <Plug size={16} strokeWidth={1.75} aria-hidden />
        <h2 id="cad-bridge-title" className={styles.title}>
          {t("cad.bridgeTitle")}
        </h2>
        <span className={styles.state} data-connected={connected || undefined}>
          ● {t(connected ? "runtime.connected" : ("runtime.offline" satisfies MessageKey))}
        </span>
      </div>
      <label className={styles.field}>
        <span className={styles.fieldLabel}>{t("cad.activeClient")}</span>
        <Select
          value={selectedClientId}
          options={options}
          ariaLabel={t("cad.activeClient")}
          disabled={options.length === 0}
          placeholder={options.length === 0 ? t("runtime.noUsableCad") : undefined}
          onChange={(id) => usePlotRuntimeStore.getState().selectClient(id)}
        />
      </label>
      <dl className={styles.rows}>
        {rows.map((r) => (
          <div key={r.label} className={styles.row}>
            <dt>{r.label}</dt>
            <dd tabIndex={0} data-accent={r.accent || undefined} {...handlers({ title: r.label, description: r.value })}>
              {r.value}
            </dd>
          </div>
        ))}
      </dl>
      <div className={styles.actions}>
        <Button
          onClick={() => {
            clearTooltip();
            onClose();
          }}
        >
          {t("cad.close")}
        </Button>
        <Button variant="primary" busy={busy} disabled={busy} icon={<RefreshCw size={14} aria-hidden />} onClick={() => void check()}>
          {t("cad.check")}
        </Button>
      </div>
      {tooltip && <TourTooltip {...tooltip} />}
    </div>
  );
}
