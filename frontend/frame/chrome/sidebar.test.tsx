import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";

import { renderInMainWindow } from "../../test/render";
import { usePlotRuntimeStore } from "../../plot/runtimeStore";
import type { CadClientInfo, PlotRuntimeDescriptor } from "../../plot/types";
import { ClientConsole } from "./ClientConsole";
import { MainSidebar } from "../MainSidebar";

const CRAFTED = "<img src=x onerror=alert(1)>";
const DESCRIPTOR = { origin: "http://127.0.0.1:41234", pid: 77, port: 41234, instanceId: "i1" } as PlotRuntimeDescriptor;

function client(clientId: string, over: Partial<CadClientInfo> = {}): CadClientInfo {
  return {
    clientId, clientName: "AutoCAD 2026", cadVersion: "AutoCAD", processName: "acad", processId: 100,
    connected: true, documentReady: true, activeDocumentName: "tower.dwg", activeDocumentPath: "/p/tower.dwg", connectedAt: "",
    ...over,
  };
}

function withClients(clients: CadClientInfo[], selected: string) {
  usePlotRuntimeStore.setState({
    phase: "online",
    runtime: DESCRIPTOR,
    clients,
    selectedClientId: selected,
    selectedClientSnapshot: clients.find((c) => c.clientId === selected) ?? null,
  });
}

describe("sidebar", () => {
  it("page entries switch the route and mark the active page", async () => {
    const user = userEvent.setup();
    const view = renderInMainWindow(<MainSidebar />);
    const dock = document.getElementById("sidebar-dock")!;
    expect(within(dock).getByRole("button", { name: "Home" })).toHaveAttribute("aria-current", "page");
    await user.click(within(dock).getByRole("button", { name: "Publish History" }));
    expect(view.value.state.activeTab).toBe("history");
    expect(within(dock).getByRole("button", { name: "Publish History" })).toHaveAttribute("aria-current", "page");
  });

  it("the model and sheet-set entries draw icons that share no stroke", () => {
    renderInMainWindow(<MainSidebar />);
    const dock = document.getElementById("sidebar-dock")!;
    const strokes = (name: string) =>
      new Set([...within(dock).getByRole("button", { name }).querySelectorAll("svg path")].map((p) => p.getAttribute("d")));
    const model = strokes("Model-Space Printing");
    const sheetSet = strokes("Sheet Set Publishing");
    expect(model.size).toBeGreaterThan(0);
    expect(sheetSet.size).toBeGreaterThan(0);
    expect([...sheetSet].filter((d) => model.has(d))).toEqual([]);
  });

  it("status buttons open their popover and close the others", async () => {
    const user = userEvent.setup();
    withClients([client("a")], "a");
    const view = renderInMainWindow(<MainSidebar />);
    await user.click(screen.getByRole("button", { name: "Help & Feedback" }));
    expect(view.value.state.showHelpPopover).toBe(true);
    await user.click(screen.getByRole("button", { name: /PID 100 • Connected/ }));
    expect(view.value.state).toMatchObject({ showCadPopover: true, showHelpPopover: false });
    expect(screen.getByRole("dialog", { name: "AutoCAD desktop bridge" })).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "About Draftory Pelvar" }));
    expect(view.value.state.showAboutModal).toBe(true);
  });
});

describe("CAD bridge popover", () => {
  it("lists the usable clients, switches between them, and shows outside names as text", async () => {
    const user = userEvent.setup();
    withClients(
      [
        client("a", { processId: 101 }),
        client("b", { processId: 202, clientName: CRAFTED, cadVersion: "" }),
        client("c", { processId: 303, documentReady: false }),
      ],
      "a",
    );
    const view = renderInMainWindow(<MainSidebar />);
    act(() => view.value.state.setShowCadPopover(true));
    const popover = screen.getByRole("dialog", { name: "AutoCAD desktop bridge" });
    expect(popover).toHaveTextContent("http://127.0.0.1:41234");
    expect(popover).toHaveTextContent("tower.dwg");
    await user.click(within(popover).getByRole("combobox", { name: "Active client" }));
    const options = screen.getAllByRole("option").map((o) => o.textContent);
    expect(options).toEqual(["AutoCAD 2026 · PID 101 · Online", `${CRAFTED} · PID 202 · Online`]);
    await user.click(screen.getByRole("option", { name: `${CRAFTED} · PID 202 · Online` }));
    expect(usePlotRuntimeStore.getState().selectedClientId).toBe("b");
    expect(within(popover).getByText("b")).toBeInTheDocument();
    expect(within(popover).getByText(CRAFTED)).toBeInTheDocument();
    expect(document.querySelector("img[src='x']")).toBeNull();
  });

  it("without a usable client the select is disabled with its placeholder", () => {
    withClients([client("c", { documentReady: false })], "");
    const view = renderInMainWindow(<MainSidebar />);
    act(() => view.value.state.setShowCadPopover(true));
    const select = screen.getByRole("combobox", { name: "Active client" });
    expect(select).toBeDisabled();
    expect(select).toHaveTextContent("No usable CAD client");
  });

  it.each([
    { case: "running", running: true, tone: "success", text: "Runtime status refreshed", refreshes: 1 },
    { case: "stopped", running: false, tone: "warning", text: "Plot is offline; status could not be refreshed.", refreshes: 0 },
  ])("Check while $case toasts the outcome once per press", async ({ running, tone, text, refreshes }) => {
    const user = userEvent.setup();
    withClients([client("a")], "a");
    let finish!: () => void;
    const checkStatus = vi.fn(() => new Promise((r) => (finish = () => r({ running })))) as never;
    const refreshClients = vi.fn(async () => {});
    usePlotRuntimeStore.setState({ checkStatus, refreshClients });
    const view = renderInMainWindow(<MainSidebar />);
    act(() => view.value.state.setShowCadPopover(true));
    const check = screen.getByRole("button", { name: "Check" });
    await user.click(check);
    await user.click(check);
    expect(checkStatus).toHaveBeenCalledTimes(1);
    await act(async () => finish());
    await waitFor(() => expect(view.value.state.toast).toMatchObject({ show: true, type: tone, message: text }));
    expect(refreshClients).toHaveBeenCalledTimes(refreshes);
  });

  it("a failing check logs and toasts an error; the popover stays", async () => {
    const user = userEvent.setup();
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    withClients([client("a")], "a");
    usePlotRuntimeStore.setState({ checkStatus: vi.fn(async () => { throw new Error("down"); }) as never });
    const view = renderInMainWindow(<MainSidebar />);
    act(() => view.value.state.setShowCadPopover(true));
    await user.click(screen.getByRole("button", { name: "Check" }));
    await waitFor(() => expect(view.value.state.toast).toMatchObject({ type: "error" }));
    expect(log).toHaveBeenCalledWith("[CadBridgePopover] Runtime status check failed", expect.any(Error));
    expect(screen.getByRole("dialog", { name: "AutoCAD desktop bridge" })).toBeInTheDocument();
  });
});

describe("home page", () => {
  it("lists recent destinations in stored order and opens destinations", async () => {
    const user = userEvent.setup();
    localStorage.setItem("draftory_pelvar_workspace_navigation_v1", JSON.stringify({ version: 2, recentTabs: ["history", "settings_rules"], lastModelPrintMode: "batch" }));
    const view = renderInMainWindow(<ClientConsole />);
    const page = screen.getByRole("region", { name: "Home" });
    const recent = within(page).getAllByRole("button").slice(0, 2).map((b) => b.textContent);
    expect(recent).toEqual(["Publish History", "Output Naming Rules"]);
    await user.click(within(page).getByRole("button", { name: /Multi-Drawing Batch Printing/ }));
    expect(view.value.state).toMatchObject({ activeTab: "model", printMode: "single" });
    await user.click(within(page).getByRole("button", { name: /Language & Appearance/ }));
    expect(view.value.state).toMatchObject({ activeTab: "settings", activeSettingsSubTab: "appearance" });
  });

  it("shows the empty text without recents", () => {
    renderInMainWindow(<ClientConsole />);
    expect(screen.getByText("Recently used destinations will appear here after you open a feature page.")).toBeInTheDocument();
  });
});
