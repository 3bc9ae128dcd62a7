// The page's view of the Plot service: phase, descriptor and status, the CAD clients the
// service reports, and the client the user works with.
import { create } from "zustand";

import { invoke } from "../frame/bridge/bridge";
import { errorText } from "../frame/lib/errorText";
import { plotHub } from "./hub";
import { bindPlotRuntime, resetPlotOrigin } from "./origin";
import { forgetInstance, invalidateForClientList } from "./query/hubInvalidation";
import { appQueryClient } from "./query/queryClient";
import { getClientList } from "./requests";
import "./shellCommands";
import type { CadClientInfo, CadClientsChangedMessage, PlotRuntimeDescriptor, PlotServiceStatus } from "./types";

export type PlotPhase = "idle" | "starting" | "online" | "offline" | "error";

const CLIENT_DROP_CHECK_MS = 2000;
const READY_DOCUMENT_TIMEOUT_MS = 30_000;

export interface PlotRuntimeState {
  phase: PlotPhase;
  runtime: PlotRuntimeDescriptor | null;
  serviceStatus: PlotServiceStatus | null;
  clients: CadClientInfo[];
  revision: number;
  selectedClientId: string;
  selectedClientSnapshot: CadClientInfo | null;
  signalRConnected: boolean;
  error: string;
  ensurePlot(): Promise<PlotRuntimeDescriptor>;
  checkStatus(): Promise<PlotServiceStatus>;
  refreshClients(): Promise<void>;
  selectClient(clientId: string): void;
}

/** The selected client's record in a new list; kept as disconnected when it left the list. */
export function resolveSelectedClient(
  selectedClientId: string,
  clients: CadClientInfo[],
  previous: CadClientInfo | null,
): CadClientInfo | null {
  if (!selectedClientId) return null;
  const found = clients.find((c) => c.clientId === selectedClientId);
  if (found) return found;
  return previous ? { ...previous, connected: false, documentReady: false } : null;
}

/** Whether a pushed client list may replace the stored one. */
export function acceptsClientList(
  storeInstanceId: string | undefined,
  boundInstanceId: string,
  message: Pick<CadClientsChangedMessage, "serviceInstanceId" | "revision">,
  storeRevision: number,
): boolean {
  return storeInstanceId === boundInstanceId &&
    message.serviceInstanceId === boundInstanceId &&
    typeof message.revision === "number" &&
    message.revision >= storeRevision;
}

const connectedCount = (clients: CadClientInfo[]) => clients.filter((c) => c.connected === true).length;

let inFlight: Promise<PlotRuntimeDescriptor> | null = null;
let clientDropTimer: ReturnType<typeof setTimeout> | null = null;
let ownHubHandlers: Array<() => void> = [];

function clearClientDropTimer(): void {
  if (clientDropTimer !== null) clearTimeout(clientDropTimer);
  clientDropTimer = null;
}

export const usePlotRuntimeStore = create<PlotRuntimeState>()((set, get) => ({
  phase: "idle",
  runtime: null,
  serviceStatus: null,
  clients: [],
  revision: -1,
  selectedClientId: "",
  selectedClientSnapshot: null,
  signalRConnected: false,
  error: "",

  ensurePlot() {
    if (inFlight) return inFlight;
    const run = (async () => {
      set({ phase: "starting", error: "" });
      try {
        const descriptor = await invoke("ensure_plot_service");
        const origin = bindPlotRuntime(descriptor);
        const s = get();
        const same = s.runtime?.instanceId === descriptor.instanceId;
        if (!same && s.runtime) forgetInstance(appQueryClient, s.runtime.instanceId);
        const hubUp = same && s.signalRConnected;
        set({
          phase: "online",
          runtime: descriptor,
          revision: same ? s.revision : -1,
          clients: same ? s.clients : [],
          selectedClientSnapshot: same
            ? s.selectedClientSnapshot
            : resolveSelectedClient(s.selectedClientId, [], s.selectedClientSnapshot),
          signalRConnected: hubUp,
          serviceStatus: {
            running: true,
            instanceId: descriptor.instanceId,
            pid: descriptor.pid,
            port: descriptor.port,
            origin,
            serviceVersion: descriptor.serviceVersion,
            startedAt: descriptor.startedAt,
            cadClientCount: same ? connectedCount(s.clients) : 0,
            cadPluginStatus: same ? (s.serviceStatus?.cadPluginStatus ?? "unknown") : "unknown",
          },
        });
        if (!hubUp) await connectPlotHub(descriptor);
        return descriptor;
      } catch (e) {
        resetPlotOrigin();
        set({ phase: "error", error: errorText(e), signalRConnected: false });
        throw e;
      }
    })();
    inFlight = run;
    const settle = () => {
      if (inFlight === run) inFlight = null;
    };
    run.then(settle, settle);
    return run;
  },

  async checkStatus() {
    const instance = get().runtime?.instanceId;
    const status = await invoke("get_plot_service_status");
    if (get().runtime?.instanceId !== instance) return status;
    if (status.running) {
      set({ phase: "online", serviceStatus: status });
    } else {
      clearClientDropTimer();
      const s = get();
      if (s.runtime) forgetInstance(appQueryClient, s.runtime.instanceId);
      set({
        phase: "offline",
        runtime: null,
        serviceStatus: status,
        clients: [],
        selectedClientSnapshot: resolveSelectedClient(s.selectedClientId, [], s.selectedClientSnapshot),
        signalRConnected: false,
      });
      plotHub.disconnect();
      resetPlotOrigin();
    }
    return status;
  },

  async refreshClients() {
    if (get().phase !== "online") return;
    const { runtime, revision } = get();
    const { clients } = await getClientList();
    const s = get();
    if (s.runtime?.instanceId !== runtime?.instanceId || s.revision > revision) return;
    set({ clients, selectedClientSnapshot: resolveSelectedClient(s.selectedClientId, clients, s.selectedClientSnapshot) });
  },

  selectClient(clientId) {
    const s = get();
    let snapshot: CadClientInfo | null = null;
    if (clientId) {
      snapshot = s.clients.find((c) => c.clientId === clientId) ??
        (s.selectedClientSnapshot?.clientId === clientId ? s.selectedClientSnapshot : null);
    }
    set({ selectedClientId: clientId, selectedClientSnapshot: snapshot });
  },
}));

/**
 * Binds the hub to one service instance and connects it. Only the handlers registered
 * here are replaced; handlers of other parts (a running publish's progress) stay.
 */
export function connectPlotHub(descriptor: PlotRuntimeDescriptor): Promise<void> {
  for (const dispose of ownHubHandlers) dispose();
  ownHubHandlers = [];
  plotHub.disconnect();

  const store = usePlotRuntimeStore;
  const sameInstance = () => store.getState().runtime?.instanceId === descriptor.instanceId;

  ownHubHandlers.push(
    plotHub.on("CadClientsChanged", (message: CadClientsChangedMessage) => {
      if (!message || typeof message !== "object") return;
      const s = store.getState();
      if (!acceptsClientList(s.runtime?.instanceId, descriptor.instanceId, message, s.revision)) return;
      clearClientDropTimer();
      const clients = Array.isArray(message.clients) ? message.clients : [];
      store.setState({
        clients,
        selectedClientSnapshot: resolveSelectedClient(s.selectedClientId, clients, s.selectedClientSnapshot),
        revision: message.revision,
        signalRConnected: true,
        serviceStatus: s.serviceStatus ? { ...s.serviceStatus, cadClientCount: connectedCount(clients) } : null,
      });
      invalidateForClientList(appQueryClient, { instanceId: descriptor.instanceId, previous: s.clients, next: clients });
    }),
  );

  ownHubHandlers.push(
    plotHub.onConnectionChange((connected) => {
      if (!sameInstance()) return;
      store.setState({ signalRConnected: connected });
      if (!connected) {
        if (store.getState().phase !== "online") return;
        clearClientDropTimer();
        clientDropTimer = setTimeout(() => {
          clientDropTimer = null;
          const s = store.getState();
          if (!s.signalRConnected && s.phase === "online" && sameInstance()) {
            s.checkStatus()
              .then((status) => {
                // A new instance may listen on another port, where this hub never reconnects:
                // follow it the same way as one found behind the old origin.
                if (sameInstance() && status.running && status.instanceId && status.instanceId !== descriptor.instanceId) {
                  store.getState().ensurePlot().catch(() => {});
                }
              })
              .catch(() => {});
          }
        }, CLIENT_DROP_CHECK_MS);
        return;
      }
      clearClientDropTimer();
      store
        .getState()
        .checkStatus()
        .then((status) => {
          if (!sameInstance()) return;
          if (status.instanceId && status.instanceId !== descriptor.instanceId) {
            store.getState().ensurePlot().catch(() => {});
          }
        })
        .catch(() => {});
    }),
  );

  return plotHub.connect();
}

/** Resolves true once the client is connected with a ready drawing; false on time-out. */
export function waitForReadyDocument(clientId: string, timeoutMs = READY_DOCUMENT_TIMEOUT_MS): Promise<boolean> {
  if (!clientId) return Promise.resolve(false);
  const ready = (clients: CadClientInfo[]) =>
    clients.some((c) => c.clientId === clientId && c.connected === true && c.documentReady === true);
  if (ready(usePlotRuntimeStore.getState().clients)) return Promise.resolve(true);
  return new Promise<boolean>((resolve) => {
    const timer = setTimeout(() => {
      unsubscribe();
      resolve(false);
    }, timeoutMs);
    const unsubscribe = usePlotRuntimeStore.subscribe((s) => {
      if (!ready(s.clients)) return;
      clearTimeout(timer);
      unsubscribe();
      resolve(true);
    });
  });
}
