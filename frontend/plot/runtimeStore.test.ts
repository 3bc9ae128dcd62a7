import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installFakeBridge, type FakeBridgeControl } from "../test/fake-bridge/fakeBridge";
import { installFakeFetch } from "../test/fakeFetch";
import { FakeWebSocket, installFakeWebSocket, lastSocket } from "../test/fakeWebSocket";
import { plotHub } from "./hub";
import { getPlotOrigin, resetPlotOrigin } from "./origin";
import { appQueryClient } from "./query/queryClient";
import { plotKeys } from "./query/queryKeys";
import { acceptsClientList, resolveSelectedClient, usePlotRuntimeStore, waitForReadyDocument } from "./runtimeStore";
import type { CadClientInfo, PlotRuntimeDescriptor } from "./types";

const TO_FAKE = ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] as const;

function descriptor(instanceId = "inst-a", port = 41000): PlotRuntimeDescriptor {
  return {
    schemaVersion: 1, serviceVersion: "1.0.34", protocolVersion: 1, instanceId, pid: 77, port,
    origin: `http://127.0.0.1:${port}`, startedAt: "2026-12-15T19:10:00.123Z", shutdownToken: "t",
  };
}

function client(clientId: string, over: Partial<CadClientInfo> = {}): CadClientInfo {
  return {
    clientId, clientName: "AutoCAD 2025", cadVersion: "AutoCAD 2025", processName: "acad", processId: 10,
    connected: true, documentReady: true, activeDocumentName: "a.dwg", activeDocumentPath: "/d/a.dwg",
    connectedAt: "2026-12-15T19:10:00.123Z", ...over,
  };
}

const store = usePlotRuntimeStore;
let shell: FakeBridgeControl;

beforeEach(() => {
  installFakeWebSocket();
  shell = installFakeBridge();
  shell.handle("ensure_plot_service", descriptor());
  shell.handle("get_plot_service_status", () => ({ ...store.getState().serviceStatus!, running: true }));
});
afterEach(() => {
  plotHub.disconnect();
  plotHub.resetHandlers();
  plotHub.resetConnectionHandlers();
  resetPlotOrigin();
});

/** ensurePlot with the hub's socket opened and its handshake answered. */
async function online(d = descriptor()) {
  shell.handle("ensure_plot_service", d);
  const before = FakeWebSocket.instances.length;
  const run = store.getState().ensurePlot();
  await vi.waitFor(() => expect(FakeWebSocket.instances.length).toBe(before + 1));
  const s = lastSocket();
  s.open();
  s.handshake();
  await run;
  return s;
}

function push(s: FakeWebSocket, serviceInstanceId: string, revision: number, clients: CadClientInfo[]) {
  s.deliver({ type: 1, target: "CadClientsChanged", arguments: [{ serviceInstanceId, revision, clients }] });
}

describe("client list revisions", () => {
  it.each([
    { case: "first list of a new instance (stored -1)", stored: -1, msg: { serviceInstanceId: "A", revision: 0 }, taken: true },
    { case: "equal revision", stored: 3, msg: { serviceInstanceId: "A", revision: 3 }, taken: true },
    { case: "newer revision", stored: 3, msg: { serviceInstanceId: "A", revision: 4 }, taken: true },
    { case: "older revision", stored: 3, msg: { serviceInstanceId: "A", revision: 2 }, taken: false },
    { case: "another service instance", stored: 3, msg: { serviceInstanceId: "B", revision: 9 }, taken: false },
  ])("$case", ({ stored, msg, taken }) => {
    expect(acceptsClientList("A", "A", msg, stored)).toBe(taken);
  });

  it("store bound to another instance takes nothing", () => {
    expect(acceptsClientList("B", "A", { serviceInstanceId: "A", revision: 5 }, -1)).toBe(false);
  });

  it.each([
    { case: "no selection", id: "", list: [client("x")], prev: null, expected: null },
    { case: "selected client in the list", id: "x", list: [client("x", { activeDocumentName: "n.dwg" })], prev: client("x"), expected: client("x", { activeDocumentName: "n.dwg" }) },
    { case: "selected client left", id: "x", list: [], prev: client("x"), expected: client("x", { connected: false, documentReady: false }) },
    { case: "left without a previous record", id: "x", list: [], prev: null, expected: null },
  ])("selected client: $case", ({ id, list, prev, expected }) => {
    expect(resolveSelectedClient(id, list, prev)).toEqual(expected);
  });

  it("pushed lists follow the revision rules end to end", async () => {
    const s = await online();
    expect(store.getState()).toMatchObject({ phase: "online", revision: -1, signalRConnected: true });
    push(s, "inst-a", 0, [client("x")]);
    expect(store.getState()).toMatchObject({ revision: 0, clients: [client("x")] });
    push(s, "inst-a", 0, [client("x"), client("y", { connected: false })]);
    expect(store.getState().clients).toHaveLength(2);
    expect(store.getState().serviceStatus?.cadClientCount).toBe(1);
    push(s, "other", 7, []);
    push(s, "inst-a", -1, []);
    expect(store.getState()).toMatchObject({ revision: 0 });
    expect(store.getState().clients).toHaveLength(2);
  });
});

describe("ensurePlot", () => {
  it("two calls while one runs make one shell call and get the same descriptor", async () => {
    const pending = await (async () => {
      const deferred = shell.defer("ensure_plot_service");
      const a = store.getState().ensurePlot();
      const b = store.getState().ensurePlot();
      expect(a).toBe(b);
      (await deferred).resolve(descriptor());
      return [a, b];
    })();
    await vi.waitFor(() => expect(FakeWebSocket.instances).toHaveLength(1));
    lastSocket().open();
    lastSocket().handshake();
    expect(await pending[0]).toEqual(await pending[1]);
    expect(shell.callsOf("ensure_plot_service")).toHaveLength(1);
  });

  it("an invalid origin fails with its text, phase error, origin unbound", async () => {
    shell.handle("ensure_plot_service", { ...descriptor(), origin: "http://localhost:8165" });
    await expect(store.getState().ensurePlot()).rejects.toThrow("Plot returned an invalid origin: http://localhost:8165");
    expect(store.getState()).toMatchObject({ phase: "error", error: "Plot returned an invalid origin: http://localhost:8165", signalRConnected: false });
    expect(getPlotOrigin()).toBe("");
  });

  it("the shell's error text becomes the store's error", async () => {
    shell.handle("ensure_plot_service", { reject: "Plot service did not become healthy within 20 s" });
    await expect(store.getState().ensurePlot()).rejects.toBe("Plot service did not become healthy within 20 s");
    expect(store.getState().error).toBe("Plot service did not become healthy within 20 s");
  });

  it("a hub that cannot connect makes the phase error", async () => {
    const run = store.getState().ensurePlot();
    await vi.waitFor(() => expect(FakeWebSocket.instances).toHaveLength(1));
    lastSocket().fail();
    await expect(run).rejects.toThrow("PlotHub WebSocket connection failed");
    expect(store.getState().phase).toBe("error");
    plotHub.disconnect();
  });

  it("the same instance with the hub up keeps its clients and makes no new socket", async () => {
    const s = await online();
    push(s, "inst-a", 2, [client("x")]);
    await store.getState().ensurePlot();
    expect(store.getState()).toMatchObject({ revision: 2, clients: [client("x")] });
    expect(FakeWebSocket.instances).toHaveLength(1);
  });

  it("a new instance starts with revision -1 and no clients", async () => {
    const s = await online();
    push(s, "inst-a", 5, [client("x")]);
    await online(descriptor("inst-b", 41001));
    expect(store.getState()).toMatchObject({ revision: -1, clients: [], runtime: { instanceId: "inst-b" } });
  });

  it("keeps handlers that other parts registered across a reconnect of the hub", async () => {
    const seen: unknown[] = [];
    plotHub.on("SheetSetPublishProgress", (a) => seen.push(a));
    await online();
    await online(descriptor("inst-b", 41001));
    lastSocket().deliver({ type: 1, target: "SheetSetPublishProgress", arguments: [{ percent: 50 }] });
    expect(seen).toEqual([{ percent: 50 }]);
  });
});

describe("hub drops", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: [...TO_FAKE] });
  });

  it("a drop that heals within 2 s costs one status call, on the reconnection", async () => {
    const s = await online();
    const before = shell.callsOf("get_plot_service_status").length;
    s.serverClose();
    await vi.advanceTimersByTimeAsync(500);
    const again = lastSocket();
    again.open();
    again.handshake();
    await vi.advanceTimersByTimeAsync(3000);
    expect(shell.callsOf("get_plot_service_status").length - before).toBe(1);
  });

  it("a long drop with a stopped service goes offline, unbinds and stops the hub", async () => {
    const s = await online();
    push(s, "inst-a", 1, [client("x")]);
    shell.handle("get_plot_service_status", { ...store.getState().serviceStatus!, running: false });
    s.serverClose();
    await vi.advanceTimersByTimeAsync(2000);
    expect(store.getState()).toMatchObject({ phase: "offline", runtime: null, clients: [], signalRConnected: false });
    expect(getPlotOrigin()).toBe("");
    const count = FakeWebSocket.instances.length;
    await vi.advanceTimersByTimeAsync(20_000);
    expect(FakeWebSocket.instances.length).toBe(count);
  });

  it("a new instance behind the same origin after reconnecting runs ensurePlot", async () => {
    const s = await online();
    shell.handle("get_plot_service_status", { ...store.getState().serviceStatus!, running: true, instanceId: "inst-b" });
    shell.handle("ensure_plot_service", descriptor("inst-b"));
    s.serverClose();
    await vi.advanceTimersByTimeAsync(500);
    lastSocket().open();
    lastSocket().handshake();
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.callsOf("ensure_plot_service")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(10);
    lastSocket().open();
    lastSocket().handshake();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState().runtime?.instanceId).toBe("inst-b");
  });
});

describe("refreshClients and selectClient", () => {
  it("a polled list loses against a newer pushed one", async () => {
    const s = await online();
    push(s, "inst-a", 1, [client("x")]);
    const net = installFakeFetch();
    let answer!: (r: Response) => void;
    net.route("GET", "/api/clients", () => new Promise<Response>((r) => (answer = r)));
    const refresh = store.getState().refreshClients();
    await vi.waitFor(() => expect(answer).toBeDefined());
    push(s, "inst-a", 2, [client("y")]);
    answer(new Response(JSON.stringify([client("old")]), { headers: { "Content-Type": "application/json" } }));
    await refresh;
    expect(store.getState().clients.map((c) => c.clientId)).toEqual(["y"]);
  });

  it("selectClient takes the record, keeps a matching snapshot, clears for an empty id", async () => {
    store.setState({ clients: [client("x")] });
    store.getState().selectClient("x");
    expect(store.getState().selectedClientSnapshot).toEqual(client("x"));
    store.setState({ clients: [] });
    store.getState().selectClient("x");
    expect(store.getState().selectedClientSnapshot).toEqual(client("x"));
    store.getState().selectClient("");
    expect(store.getState()).toMatchObject({ selectedClientId: "", selectedClientSnapshot: null });
  });
});

describe("waitForReadyDocument", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: [...TO_FAKE] });
  });

  it.each([
    { case: "already ready", clients: [client("x")], id: "x", expected: true },
    { case: "empty id", clients: [client("")], id: "", expected: false },
  ])("resolves at once when $case", async ({ clients, id, expected }) => {
    store.setState({ clients });
    await expect(waitForReadyDocument(id)).resolves.toBe(expected);
  });

  it("resolves true when a later list shows the drawing ready", async () => {
    store.setState({ clients: [client("x", { documentReady: false })] });
    const wait = waitForReadyDocument("x");
    await vi.advanceTimersByTimeAsync(10_000);
    store.setState({ clients: [client("x")] });
    await expect(wait).resolves.toBe(true);
  });

  it("gives false after 30 s without a ready drawing", async () => {
    store.setState({ clients: [client("x", { documentReady: false })] });
    let result: boolean | undefined;
    void waitForReadyDocument("x").then((r) => (result = r));
    await vi.advanceTimersByTimeAsync(29_999);
    expect(result).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(result).toBe(false);
  });
});

describe("a service restarted on another port", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: [...TO_FAKE] });
  });

  it("is followed after the 2 s check even though the old origin never answers again", async () => {
    const s = await online();
    const next = descriptor("inst-b", 41999);
    shell.handle("get_plot_service_status", { ...store.getState().serviceStatus!, running: true, instanceId: "inst-b", port: 41999 });
    shell.handle("ensure_plot_service", next);
    s.serverClose();
    await vi.advanceTimersByTimeAsync(2000);
    await vi.waitFor(() => expect(lastSocket().url).toBe("ws://127.0.0.1:41999/plotHub"));
    lastSocket().open();
    lastSocket().handshake();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState()).toMatchObject({ phase: "online", runtime: { instanceId: "inst-b" } });
    expect(getPlotOrigin()).toBe("http://127.0.0.1:41999");
  });
});

describe("cached reads follow the hub", () => {
  it("a pushed list drops a departed client's reads and refreshes those of a client with another drawing", async () => {
    const s = await online();
    push(s, "inst-a", 1, [client("a"), client("b")]);
    appQueryClient.setQueryData(plotKeys.paperSizes("inst-a", "a", "P"), []);
    appQueryClient.setQueryData(plotKeys.paperSizes("inst-a", "b", "P"), []);
    push(s, "inst-a", 2, [client("b", { activeDocumentPath: "/d/other.dwg" })]);
    await vi.waitFor(() => expect(store.getState().revision).toBe(2));
    expect(appQueryClient.getQueryState(plotKeys.paperSizes("inst-a", "a", "P"))).toBeUndefined();
    expect(appQueryClient.getQueryState(plotKeys.paperSizes("inst-a", "b", "P"))?.isInvalidated).toBe(true);
  });

  it("a new service instance forgets every read of the old one", async () => {
    await online();
    appQueryClient.setQueryData(plotKeys.recentSheetSetFiles("inst-a"), []);
    await online(descriptor("inst-b", 41001));
    expect(appQueryClient.getQueryState(plotKeys.recentSheetSetFiles("inst-a"))).toBeUndefined();
  });
});
