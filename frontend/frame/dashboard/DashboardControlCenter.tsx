import { createRequiredContext } from "../lib/requiredContext";
import { usePlotRuntimeStore } from "../../plot/runtimeStore";
import type { MainTab, PrintMode, SettingsSubTab } from "../routeTable";

export interface DashboardControlCenterValue {
  /** Short language code: "zh", "zht" or "en". */
  lang: string;
  setLang(shortCode: string): void;
  isDarkMode: boolean;
  onSuccess(tab?: MainTab, settingsSubTab?: SettingsSubTab, printMode?: PrintMode, clientId?: string): void;
}

const dashboard = createRequiredContext<DashboardControlCenterValue>(
  "DashboardControlCenterProvider",
  "DashboardControlCenter must be used within DashboardControlCenterProvider",
);

export const DashboardControlCenterProvider = dashboard.Provider;
export const useDashboardControlCenter = dashboard.useRequired;

/**
 * The diagnostics view. Until the full dashboard lands it shows what proves the start-up
 * road: the bound Plot origin and the connected CAD clients.
 */
export function DashboardControlCenter() {
  const { onSuccess } = useDashboardControlCenter();
  const origin = usePlotRuntimeStore((s) => s.runtime?.origin ?? "");
  const phase = usePlotRuntimeStore((s) => s.phase);
  const clients = usePlotRuntimeStore((s) => s.clients);
  const connected = clients.filter((c) => c.connected);
  return (
    <section id="diagnostics-dashboard" data-plot-phase={phase} aria-label="Diagnostics">
      <dl>
        <dt>Plot service</dt>
        <dd data-testid="plot-origin">{origin}</dd>
        <dt>CAD clients</dt>
        <dd data-testid="cad-client-count">{connected.length}</dd>
      </dl>
      <ul data-testid="cad-client-list">
        {clients.map((c) => (
          <li key={c.clientId} data-client-id={c.clientId} data-document-ready={String(c.documentReady)}>
            <button type="button" onClick={() => onSuccess("console", null, "batch", c.clientId)}>
              {c.clientName || c.clientId}
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}
