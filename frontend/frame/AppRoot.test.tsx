import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installFakeBridge, type FakeBridgeControl } from "../test/fake-bridge/fakeBridge";
import { installFakeFetch } from "../test/fakeFetch";
import { usePlotRuntimeStore } from "../plot/runtimeStore";
import type { CadClientInfo, PlotRuntimeDescriptor } from "../plot/types";
import { resetPlotOrigin } from "../plot/origin";
import { AppRoot } from "./AppRoot";
import { useAppUIStore } from "./appearance/appUIStore";
import { defaultBootPreferences } from "./appearance/bootLocale";
import type { ShellLaunchIntent } from "./bridge/commands";
import type { LaunchIntake, LaunchIntakeHandlers } from "./launchIntake";
import { routeTabs } from "./routeTable";

const DESCRIPTOR: PlotRuntimeDescriptor = {
  schemaVersion: 1, serviceVersion: "1.0.34", protocolVersion: 1, instanceId: "i1", pid: 5, port: 41234,
  origin: "http://127.0.0.1:41234", startedAt: "2026-12-15T19:10:00.123Z",
};

function intent(revision: number, over: Partial<ShellLaunchIntent> = {}): ShellLaunchIntent {
  return { revision, target: "home", clientId: null, clientName: null, route: null, source: "startup", ...over };
}

function client(clientId: string, documentReady = true): CadClientInfo {
  return {
    clientId, clientName: "AutoCAD 2025", cadVersion: "AutoCAD 2025", processName: "acad", processId: 42,
    connected: true, documentReady, activeDocumentName: "a.dwg", activeDocumentPath: "/a.dwg", connectedAt: "",
  };
}

let shell: FakeBridgeControl;
let ensurePlot: ReturnType<typeof vi.fn>;

function renderRoot() {
  return render(
    <StrictMode>
      <AppRoot initialBootPreferences={{ locale: "en-US", hasStoredLocale: true, canMigrateFromSqlite: false }} />
    </StrictMode>,
  );
}

const overlayPhase = () => document.getElementById("startup-overlay")?.dataset.startupPhase ?? "ready";
const view = () => document.querySelector("[data-view]")?.getAttribute("data-view");
const page = () => document.querySelector("[data-page]")?.getAttribute("data-page");

beforeEach(() => {
  vi.spyOn(console, "info").mockImplementation(() => {});
  const net = installFakeFetch();
  net.route("GET", "/api/userprefs", { json: { ui_language: "en-US" } });
  net.route("PUT", "/api/userprefs/ui_language", { text: "" });
  ensurePlot = vi.fn(async () => DESCRIPTOR);
  usePlotRuntimeStore.setState({ ensurePlot, phase: "idle" });
});
afterEach(() => resetPlotOrigin());

function inShellWith(current: ShellLaunchIntent) {
  shell = installFakeBridge();
  shell.handle("get_launch_intent", current);
  shell.handle("present_launch_intent", null);
  shell.handle("save_boot_locale", null);
}

describe("route table", () => {
  it.each([
    { route: "model-current", tabs: { activeTab: "model", settingsSubTab: null, printMode: "batch" } },
    { route: "model-batch", tabs: { activeTab: "model", settingsSubTab: null, printMode: "single" } },
    { route: "sheetset", tabs: { activeTab: "sheetset", settingsSubTab: null, printMode: "batch" } },
    { route: "settings", tabs: { activeTab: "settings", settingsSubTab: "print", printMode: "batch" } },
    { route: null, tabs: { activeTab: "console", settingsSubTab: null, printMode: "batch" } },
    { route: "toString", tabs: { activeTab: "console", settingsSubTab: null, printMode: "batch" } },
  ])("route $route", ({ route, tabs }) => {
    expect(routeTabs(route)).toEqual(tabs);
  });
});

describe("AppRoot start-up", () => {
  it("a home intent presents its revision and ends in the diagnostics view", async () => {
    inShellWith(intent(1));
    renderRoot();
    expect(overlayPhase()).toBe("preparing");
    expect(screen.getByText("Preparing Vaskor Pelvar")).toBeInTheDocument();
    await waitFor(() => expect(overlayPhase()).toBe("ready"));
    expect(view()).toBe("diagnostics");
    // The presentation runs in the post-commit effect, which may follow the commit that shows "ready".
    await waitFor(() => expect(shell.callsOf("present_launch_intent").at(-1)?.args).toEqual({ revision: 1 }));
    // Intake order: both subscriptions before the pull.
    const order = shell.calls.map((c) => c.cmd).filter((c) => c === "plugin:event|listen" || c === "get_launch_intent");
    expect(order.indexOf("get_launch_intent")).toBeGreaterThan(1);
  });

  it("presents at once, before the Plot service is ready", async () => {
    inShellWith(intent(4));
    ensurePlot.mockImplementation(() => new Promise(() => {}));
    renderRoot();
    await waitFor(() => expect(shell.callsOf("present_launch_intent")).not.toHaveLength(0));
    expect(overlayPhase()).toBe("preparing");
  });

  it("with the intent taken before the first render, presents from the first commit, then prepares it", async () => {
    inShellWith(intent(4));
    let handlers: LaunchIntakeHandlers | null = null;
    const pageIntake: LaunchIntake = {
      current: Promise.resolve(intent(4)),
      attach(h) {
        handlers = h;
        return () => {
          handlers = null;
        };
      },
      dispose: vi.fn(),
    };
    const { unmount } = render(
      <StrictMode>
        <AppRoot initialBootPreferences={defaultBootPreferences} launchIntake={pageIntake} initialIntent={intent(4)} />
      </StrictMode>,
    );
    // Nothing was handed over yet: the presentation comes from the first render alone.
    expect(shell.callsOf("present_launch_intent").map((c) => c.args)).toContainEqual({ revision: 4 });
    expect(overlayPhase()).toBe("preparing");
    act(() => handlers?.intent(intent(4)));
    await waitFor(() => expect(overlayPhase()).toBe("ready"));
    expect(view()).toBe("diagnostics");
    // The page owns its intake: the root only lets go of it.
    unmount();
    expect(handlers).toBeNull();
    expect(pageIntake.dispose).not.toHaveBeenCalled();
  });

  it("revisions 2 and 3 in quick succession: only 3 routes and is presented last", async () => {
    inShellWith(intent(0));
    usePlotRuntimeStore.setState({ clients: [client("x"), client("y")] });
    let release!: () => void;
    ensurePlot.mockImplementation(() => new Promise((r) => (release = () => r(DESCRIPTOR))));
    renderRoot();
    await waitFor(() => expect(shell.listeners("shell-launch-intent")).toBe(1));
    act(() => {
      shell.emit("shell-launch-intent", intent(2, { target: "client", clientId: "x", route: "settings" }));
      shell.emit("shell-launch-intent", intent(3, { target: "client", clientId: "y", route: "model-batch" }));
    });
    await act(async () => release());
    await waitFor(() => expect(overlayPhase()).toBe("ready"));
    expect(view()).toBe("main");
    expect(page()).toBe("model-single");
    expect(document.querySelector("[data-page]")?.getAttribute("data-client-id")).toBe("y");
    expect(shell.callsOf("present_launch_intent").at(-1)?.args).toEqual({ revision: 3 });
    expect(usePlotRuntimeStore.getState().selectedClientId).toBe("y");
  });

  it("ignores an intent whose revision is not newer", async () => {
    inShellWith(intent(5));
    renderRoot();
    await waitFor(() => expect(overlayPhase()).toBe("ready"));
    const calls = ensurePlot.mock.calls.length;
    act(() => shell.emit("shell-launch-intent", intent(5, { target: "client", clientId: "x" })));
    await act(async () => {});
    expect(ensurePlot.mock.calls.length).toBe(calls);
  });

  it("main-window-closed hides the overlay and drops the late result", async () => {
    inShellWith(intent(1, { target: "client", clientId: "x", route: "sheetset" }));
    usePlotRuntimeStore.setState({ clients: [client("x")] });
    let release!: () => void;
    ensurePlot.mockImplementation(() => new Promise((r) => (release = () => r(DESCRIPTOR))));
    renderRoot();
    await waitFor(() => expect(shell.listeners("main-window-closed")).toBe(1));
    await waitFor(() => expect(release).toBeDefined());
    act(() => shell.emit("main-window-closed", null));
    expect(overlayPhase()).toBe("ready");
    await act(async () => release());
    expect(view()).toBe("diagnostics");
  });

  it("a failing Plot service shows the reason with a working retry", async () => {
    inShellWith(intent(1));
    // The dashboard behind the overlay asks for the service as well, so every call fails until the retry.
    let failing = true;
    ensurePlot.mockImplementation(async () => {
      if (failing) throw new Error("Plot returned an invalid origin: http://localhost:1");
      return DESCRIPTOR;
    });
    renderRoot();
    await waitFor(() => expect(overlayPhase()).toBe("error"));
    expect(screen.getByText("Preparation failed")).toBeInTheDocument();
    expect(screen.getByText("The Plot service could not be started.")).toBeInTheDocument();
    expect(screen.getByTestId("startup-detail")).toHaveTextContent("Plot returned an invalid origin: http://localhost:1");
    failing = false;
    const before = ensurePlot.mock.calls.length;
    await userEvent.click(screen.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(overlayPhase()).toBe("ready"));
    expect(ensurePlot).toHaveBeenCalledTimes(before + 1);
  });

  it("outside the shell the page prepares a home intent and fails on the missing shell", async () => {
    usePlotRuntimeStore.setState(usePlotRuntimeStore.getInitialState());
    render(<AppRoot initialBootPreferences={defaultBootPreferences} />);
    await waitFor(() => expect(overlayPhase()).toBe("error"));
    expect(screen.getByTestId("startup-detail")).toHaveTextContent("The desktop shell is not available.");
  });

  it("a client that never reports a ready drawing fails after 30 s without detail", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    inShellWith(intent(1, { target: "client", clientId: "x" }));
    usePlotRuntimeStore.setState({ clients: [client("x", false)] });
    renderRoot();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(29_000);
    });
    expect(overlayPhase()).toBe("preparing");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1_500);
    });
    expect(overlayPhase()).toBe("error");
    expect(screen.getByText(/no active drawing is available/)).toBeInTheDocument();
    expect(screen.queryByText("Diagnostic details")).toBeNull();
  });

  it("the first settlement takes the Plot theme and keeps the document language in step", async () => {
    inShellWith(intent(1));
    const net = installFakeFetch();
    net.route("GET", "/api/userprefs", { json: { ui_language: "zh-CN", ui_theme: "dark" } });
    net.route("PUT", "/api/userprefs/ui_language", { text: "" });
    render(<AppRoot initialBootPreferences={{ locale: "zh-TW", hasStoredLocale: true, canMigrateFromSqlite: false }} />);
    await waitFor(() => expect(overlayPhase()).toBe("ready"));
    expect(useAppUIStore.getState()).toMatchObject({ locale: "zh-TW", themeMode: "dark" });
    expect(document.documentElement.lang).toBe("zh-TW");
  });

  it("a first settlement dropped by a newer intent is run again by that one", async () => {
    inShellWith(intent(1));
    const net = installFakeFetch();
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    net.route("GET", "/api/userprefs", async () => {
      await gate;
      return Response.json({ ui_language: "zh-TW", ui_theme: "dark" });
    });
    net.route("PUT", "/api/userprefs/ui_language", { text: "" });
    renderRoot();
    await waitFor(() => expect(net.requestsTo("GET", "/api/userprefs")).toHaveLength(1));
    act(() => shell.emit("shell-launch-intent", intent(2)));
    await waitFor(() => expect(net.requestsTo("GET", "/api/userprefs").length).toBeGreaterThan(1));
    await act(async () => release());
    await waitFor(() => expect(overlayPhase()).toBe("ready"));
    await waitFor(() => expect(useAppUIStore.getState().themeMode).toBe("dark"));
  });

  it("a present failure is logged and the preparation goes on", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    inShellWith(intent(1));
    shell.handle("present_launch_intent", { reject: "window gone" });
    renderRoot();
    await waitFor(() => expect(overlayPhase()).toBe("ready"));
    // The present is asked after the commit that shows the page; its refusal may land later.
    await waitFor(() => expect(error).toHaveBeenCalledWith("[Vaskor Shell] Failed to present launch destination", "window gone"));
  });
});

describe("client blocker", () => {
  it("waits for a drawing, reports a lost client with its CAD label, and leads back home", async () => {
    inShellWith(intent(1, { target: "client", clientId: "x", route: "model-current" }));
    usePlotRuntimeStore.setState({ clients: [client("x")] });
    renderRoot();
    await waitFor(() => expect(view()).toBe("main"));
    expect(screen.queryByRole("alert")).toBeNull();

    // The client list changes with the snapshot, as a pushed list does: a late refresh of the
    // selection from the list (start-up still settling) then finds the same client.
    act(() => usePlotRuntimeStore.setState({ clients: [client("x", false)], selectedClientSnapshot: client("x", false) }));
    expect(screen.getByRole("alert")).toHaveTextContent("Waiting for an active CAD drawing");

    act(() =>
      usePlotRuntimeStore.setState({
        clients: [],
        selectedClientSnapshot: { ...client("x", false), connected: false, cadVersion: "AutoCAD", clientName: "AutoCAD 2026" },
      }),
    );
    expect(screen.getByRole("alert")).toHaveTextContent("This CAD client is offline");
    expect(screen.getByRole("alert")).toHaveTextContent("AutoCAD 2026 (acad, PID 42) has disconnected.");

    await userEvent.click(screen.getByRole("button", { name: "Back to Home" }));
    expect(view()).toBe("diagnostics");
  });

  it("with the Plot service down says so, not that CAD must restart, and the title-bar dot goes off", async () => {
    inShellWith(intent(1, { target: "client", clientId: "x", route: "model-current" }));
    usePlotRuntimeStore.setState({ clients: [client("x")] });
    renderRoot();
    await waitFor(() => expect(view()).toBe("main"));
    act(() =>
      usePlotRuntimeStore.setState({ phase: "offline", clients: [], selectedClientSnapshot: { ...client("x", false), connected: false } }),
    );
    const alert = screen.getByRole("alert");
    expect(alert).toHaveTextContent("The Plot service is not running");
    expect(alert).not.toHaveTextContent("restart CAD");
    expect(screen.getByRole("button", { name: "Back to Home" })).toHaveAttribute("data-variant", "primary");
    expect(document.querySelector("[data-online]")).toHaveAttribute("data-online", "false");
  });
});

describe("later locale settlement", () => {
  it("settles again with fresh boot preferences each time the service comes back online", async () => {
    inShellWith(intent(1));
    renderRoot();
    await waitFor(() => expect(overlayPhase()).toBe("ready"));
    expect(shell.callsOf("get_boot_preferences")).toHaveLength(0);
    shell.handle("get_boot_preferences", { locale: "zh-CN", hasStoredLocale: true, canMigrateFromSqlite: false });
    act(() => usePlotRuntimeStore.setState({ phase: "offline" }));
    act(() => usePlotRuntimeStore.setState({ phase: "online" }));
    await waitFor(() => expect(useAppUIStore.getState().locale).toBe("zh-CN"));
    expect(shell.callsOf("get_boot_preferences")).toHaveLength(1);
  });

  it("a newer phase change drops an unfinished settlement", async () => {
    inShellWith(intent(1));
    renderRoot();
    await waitFor(() => expect(overlayPhase()).toBe("ready"));
    const pending = shell.defer("get_boot_preferences");
    act(() => usePlotRuntimeStore.setState({ phase: "starting" }));
    act(() => usePlotRuntimeStore.setState({ phase: "online" }));
    const call = await pending;
    act(() => usePlotRuntimeStore.setState({ phase: "offline" }));
    await act(async () => call.resolve({ locale: "zh-TW", hasStoredLocale: true, canMigrateFromSqlite: false }));
    expect(useAppUIStore.getState().locale).toBe("en-US");
  });
});
