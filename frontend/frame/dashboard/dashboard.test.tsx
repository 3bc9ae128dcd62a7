import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";

import { usePlotRuntimeStore } from "../../plot/runtimeStore";
import type { CadClientInfo, PlotRuntimeDescriptor } from "../../plot/types";
import { formatUptime, uptimeSeconds } from "./dashboardClock";
import { DashboardControlCenter, DashboardControlCenterProvider, type DashboardControlCenterValue } from "./DashboardControlCenter";

const CRAFTED = "<img src=x onerror=alert(1)>";
const DESCRIPTOR = { origin: "http://127.0.0.1:41234", pid: 77, port: 41234, instanceId: "i1", startedAt: "2026-12-15T10:00:00Z" } as PlotRuntimeDescriptor;

function client(clientId: string, over: Partial<CadClientInfo> = {}): CadClientInfo {
  return {
    clientId, clientName: "AutoCAD 2026", cadVersion: "AutoCAD", processName: "acad", processId: 100,
    connected: true, documentReady: true, activeDocumentName: "tower.dwg", activeDocumentPath: "/p/tower.dwg", connectedAt: "",
    ...over,
  };
}

function renderDashboard(value: Partial<DashboardControlCenterValue> = {}) {
  const full: DashboardControlCenterValue = { lang: "en", setLang: vi.fn(), isDarkMode: false, onSuccess: vi.fn(), ...value };
  render(
    <DashboardControlCenterProvider value={full}>
      <DashboardControlCenter />
    </DashboardControlCenterProvider>,
  );
  return full;
}

const logText = () => screen.getByRole("log").textContent ?? "";

describe("uptime", () => {
  it.each([
    { case: "100 hours", now: Date.parse("2026-12-19T14:00:00Z"), started: "2026-12-15T10:00:00Z", text: "100:00:00" },
    { case: "a start in the future", now: Date.parse("2026-12-15T09:00:00Z"), started: "2026-12-15T10:00:00Z", text: "00:00:00" },
    { case: "an unreadable start", now: Date.parse("2026-12-15T09:00:00Z"), started: "soon", text: "00:00:00" },
    { case: "a missing start", now: 5000, started: undefined, text: "00:00:00" },
    { case: "minutes and seconds", now: Date.parse("2026-12-15T10:01:05.900Z"), started: "2026-12-15T10:00:00Z", text: "00:01:05" },
  ])("$case shows $text", ({ now, started, text }) => {
    expect(formatUptime(uptimeSeconds(now, started))).toBe(text);
  });
});

describe("diagnostics dashboard", () => {
  it("starts the Plot service, logs it, and shows port and status", async () => {
    const ensurePlot = vi.fn(async () => {
      usePlotRuntimeStore.setState({ phase: "online", runtime: DESCRIPTOR });
      return DESCRIPTOR;
    });
    usePlotRuntimeStore.setState({ phase: "idle", ensurePlot });
    renderDashboard();
    await waitFor(() => expect(logText()).toContain("[Runtime] Plot is ready; CAD clients use live snapshots."));
    expect(ensurePlot).toHaveBeenCalledTimes(1);
    expect(screen.getByText("41234")).toBeInTheDocument();
    expect(screen.getByText("Plot service active")).toBeInTheDocument();
    expect(screen.getByText("No AutoCAD clients connected")).toBeInTheDocument();
    // The empty state carries its own refresh button; the header has none.
    expect(screen.getAllByRole("button", { name: "Refresh Client List" })).toHaveLength(1);
  });

  it("a failed start is logged as a warning and the status stays starting", async () => {
    usePlotRuntimeStore.setState({ phase: "idle", ensurePlot: vi.fn(async () => { throw new Error("no service"); }) });
    renderDashboard();
    await waitFor(() => expect(logText()).toContain("[Runtime] Plot startup failed: no service"));
    expect(screen.getByText("Plot service starting")).toBeInTheDocument();
    expect(screen.getByText("---")).toBeInTheDocument();
  });

  it("lists every client, counts the connected ones, shows names as text, and enters only a ready one", async () => {
    const user = userEvent.setup();
    usePlotRuntimeStore.setState({
      phase: "online",
      runtime: DESCRIPTOR,
      clients: [
        client("a", { clientName: CRAFTED, cadVersion: "" }),
        client("b", { documentReady: false }),
        client("c", { connected: false, documentReady: false }),
      ],
    });
    const value = renderDashboard();
    const list = screen.getByTestId("cad-client-list");
    expect(within(list).getAllByRole("button")).toHaveLength(3);
    expect(screen.getByTestId("cad-client-count")).toHaveTextContent("2");
    expect(within(list).getByText(CRAFTED)).toBeInTheDocument();
    expect(document.querySelector("img[src='x']")).toBeNull();
    expect(within(list).getByText("Waiting for an active drawing", { selector: "[data-client-id='b'] *" })).toBeInTheDocument();

    await user.click(list.querySelector("[data-client-id='b'] button")!);
    expect(screen.getByRole("status")).toHaveTextContent("Open or create a drawing in AutoCAD before entering the workspace.");
    await user.click(list.querySelector("[data-client-id='c'] button")!);
    expect(value.onSuccess).not.toHaveBeenCalled();
    await user.click(list.querySelector("[data-client-id='a'] button")!);
    expect(value.onSuccess).toHaveBeenCalledWith("console", null, undefined, "a");
    expect(logText()).toContain(`[Navigate] Opening the print workspace for ${CRAFTED}`);
  });

  it("refresh logs the query and its outcome; a failure keeps the list", async () => {
    const user = userEvent.setup();
    const refreshClients = vi
      .fn()
      .mockImplementationOnce(async () => usePlotRuntimeStore.setState({ clients: [client("a"), client("b")] }))
      .mockImplementationOnce(async () => { throw new Error("HTTP 503: busy"); });
    usePlotRuntimeStore.setState({ phase: "online", runtime: DESCRIPTOR, clients: [client("a")], refreshClients });
    renderDashboard();
    const refresh = () => screen.getByRole("button", { name: "Refresh Client List" });
    await user.click(refresh());
    await waitFor(() => expect(logText()).toContain("[API] Found 2 connected clients"));
    expect(logText()).toContain("[API] GET /api/clients — querying connected clients…");
    await user.click(refresh());
    await waitFor(() => expect(logText()).toContain("[API] Client query failed (Plot may be offline): HTTP 503: busy"));
    expect(within(screen.getByTestId("cad-client-list")).getAllByRole("button")).toHaveLength(2);
  });

  it("the log folds from its header and its button, and Clear empties it", async () => {
    const user = userEvent.setup();
    usePlotRuntimeStore.setState({ phase: "online", runtime: DESCRIPTOR });
    renderDashboard();
    await waitFor(() => expect(logText()).toContain("Plot is ready"));
    await user.click(screen.getByRole("button", { name: "Clear" }));
    expect(logText()).toBe("No event logs recorded.");
    const fold = screen.getByRole("button", { name: "Collapse communication logs" });
    expect(fold).toHaveAttribute("aria-expanded", "true");
    await user.click(fold);
    expect(screen.queryByRole("log")).toBeNull();
    await user.click(screen.getByText("Bridge Live Log Feed"));
    expect(screen.getByRole("log")).toBeInTheDocument();
  });

  it("a notice clears 3000 ms after it was shown", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    usePlotRuntimeStore.setState({ phase: "online", runtime: DESCRIPTOR, clients: [client("b", { documentReady: false })] });
    renderDashboard();
    await act(async () => void screen.getByTestId("cad-client-list").querySelector<HTMLElement>("[data-client-id='b'] button")!.click());
    expect(screen.getByRole("status")).toBeInTheDocument();
    await act(async () => void vi.advanceTimersByTime(2999));
    expect(screen.queryByRole("status")).not.toBeNull();
    await act(async () => void vi.advanceTimersByTime(1));
    expect(screen.queryByRole("status")).toBeNull();
  });
});
