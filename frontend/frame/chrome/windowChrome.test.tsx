import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";

import { installFakeBridge } from "../../test/fake-bridge/fakeBridge";
import { renderInMainWindow } from "../../test/render";
import { usePlotRuntimeStore } from "../../plot/runtimeStore";
import type { CadClientInfo } from "../../plot/types";
import { MainLayout } from "../MainLayout";
import { clientDisplayName, clientIdentityLabel, clientProcessLabel } from "./clientLabels";
import { TitleBar } from "./TitleBar";

const mainWindow = () => document.getElementById("main-application-window")!;
const titleBar = () => mainWindow().querySelector("header")!;

describe("client labels", () => {
  it.each([
    { case: "bare product word with a named release", cadVersion: "AutoCAD", clientName: "AutoCAD 2026", name: "AutoCAD 2026" },
    { case: "bare product word, any case", cadVersion: "autocad", clientName: "AUTOCAD  2026 SP1", name: "AUTOCAD  2026 SP1" },
    { case: "bare product word with another name", cadVersion: "AutoCAD", clientName: "Drafting PC", name: "AutoCAD" },
    { case: "release digits without a word boundary", cadVersion: "AutoCAD", clientName: "AutoCAD 20261", name: "AutoCAD" },
    { case: "nothing at all", cadVersion: "", clientName: "", name: "AutoCAD" },
    { case: "no version", cadVersion: "  ", clientName: " Drafting PC ", name: "Drafting PC" },
    { case: "a full version", cadVersion: "AutoCAD 2025", clientName: "AutoCAD 2026", name: "AutoCAD 2025" },
  ])("display name: $case", ({ cadVersion, clientName, name }) => {
    expect(clientDisplayName({ cadVersion, clientName })).toBe(name);
  });

  it.each([
    { case: "no process name and pid 0", processName: "", processId: 0, label: "AutoCAD · PID —" },
    { case: "a process", processName: " acad ", processId: 4242, label: "acad · PID 4242" },
  ])("process label: $case", ({ processName, processId, label }) => {
    expect(clientProcessLabel({ processName, processId })).toBe(label);
  });

  it("identity joins both", () => {
    expect(clientIdentityLabel({ cadVersion: "AutoCAD 2025", processName: "acad", processId: 7 })).toBe("AutoCAD 2025 · acad · PID 7");
  });
});

// The first render of the whole layout pulls in every page module; a busy machine needs time.
describe("main layout and title bar", { timeout: 20_000 }, () => {
  it("binds the main window element and carries the maximised and always-on-top marks", async () => {
    installFakeBridge({ windowFlags: { maximized: true, alwaysOnTop: true } });
    const view = renderInMainWindow(<MainLayout />);
    await waitFor(() => expect(mainWindow()).toHaveClass("is-maximized"));
    expect(mainWindow()).toHaveClass("is-always-on-top");
    expect(view.value.state.mainWindowRef.current).toBe(mainWindow());
    expect(screen.getByRole("button", { name: "Restore" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Unpin Window from Top" })).toHaveAttribute("aria-pressed", "true");
  });

  it("a double click on the bar toggles maximise, one on a control does not", async () => {
    const shell = installFakeBridge();
    renderInMainWindow(<MainLayout />);
    await waitFor(() => expect(shell.callsOf("plugin:window|is_maximized").length).toBeGreaterThan(0));
    fireEvent.doubleClick(titleBar());
    expect(shell.callsOf("plugin:window|toggle_maximize")).toHaveLength(1);
    fireEvent.doubleClick(screen.getByRole("button", { name: "Minimize" }));
    fireEvent.doubleClick(screen.getByRole("button", { name: "Pin Window on Top" }));
    expect(shell.callsOf("plugin:window|toggle_maximize")).toHaveLength(1);
    // A maximise reported by the window's resize notification reaches the layout.
    await act(async () => shell.emit("pelvar://resize", { width: 1920, height: 1080 }));
    await waitFor(() => expect(mainWindow()).toHaveClass("is-maximized"));
  });

  it("a single primary press on the bar starts a drag; presses on controls, second clicks and other buttons do not", async () => {
    const shell = installFakeBridge();
    renderInMainWindow(<MainLayout />);
    const drags = () => shell.callsOf("plugin:window|start_dragging").length;
    fireEvent.mouseDown(titleBar(), { button: 0, detail: 1 });
    await waitFor(() => expect(drags()).toBe(1));
    fireEvent.mouseDown(titleBar(), { button: 0, detail: 2 });
    fireEvent.mouseDown(titleBar(), { button: 2, detail: 1 });
    for (const name of ["Close", "Minimize", "Maximize", "Pin Window on Top"]) {
      fireEvent.mouseDown(screen.getByRole("button", { name }), { button: 0, detail: 1 });
    }
    await new Promise((r) => setTimeout(r, 0));
    expect(drags()).toBe(1);
  });

  it.each([
    { name: "Minimize", call: "plugin:window|minimize" },
    { name: "Maximize", call: "plugin:window|toggle_maximize" },
    { name: "Close", call: "plugin:window|close" },
  ])("$name calls the window", async ({ name, call }) => {
    const shell = installFakeBridge();
    renderInMainWindow(<MainLayout />);
    await userEvent.click(screen.getByRole("button", { name }));
    await waitFor(() => expect(shell.callsOf(call)).toHaveLength(1));
  });

  it("the pin reads the flag, sets its opposite and shows the result", async () => {
    const shell = installFakeBridge();
    renderInMainWindow(<MainLayout />);
    await userEvent.click(screen.getByRole("button", { name: "Pin Window on Top" }));
    await screen.findByRole("button", { name: "Unpin Window from Top" });
    expect(shell.callsOf("plugin:window|set_always_on_top").map((c) => c.args)).toEqual([{ value: true }]);
    expect(mainWindow()).toHaveClass("is-always-on-top");
  });

  it("without the shell the bar shows and its controls do nothing", async () => {
    renderInMainWindow(<MainLayout />);
    await userEvent.click(screen.getByRole("button", { name: "Close" }));
    fireEvent.doubleClick(titleBar());
    expect(titleBar()).toBeInTheDocument();
  });

  it("names the selected client, or why there is none, as text", () => {
    const name = "<img src=x onerror=alert(1)>";
    const { rerender } = render(<TitleBar windowStyle="win" />);
    expect(screen.getByText("CAD: Plot offline")).toBeInTheDocument();
    act(() => usePlotRuntimeStore.setState({ phase: "online" }));
    rerender(<TitleBar windowStyle="win" />);
    expect(screen.getByText("CAD: No CAD selected")).toBeInTheDocument();
    const snapshot = { clientId: "c", cadVersion: "", clientName: name, processName: "acad", processId: 9 } as CadClientInfo;
    act(() => usePlotRuntimeStore.setState({ selectedClientSnapshot: snapshot }));
    expect(screen.getByText(`${name} · acad · PID 9`)).toBeInTheDocument();
    expect(document.querySelector("header img[src='x']")).toBeNull();
  });

  it("the mac bar drags through the layer's marker and draws no controls", () => {
    render(<TitleBar windowStyle="mac" onClose={() => {}} onMinimize={() => {}} onMaximize={() => {}} />);
    const bar = document.querySelector("header")!;
    expect(bar).toHaveAttribute("data-pelvar-drag-region", "");
    expect(bar.querySelector('[data-pelvar-drag-region="deep"]')).not.toBeNull();
    expect(screen.queryByRole("button")).toBeNull();
  });
});
