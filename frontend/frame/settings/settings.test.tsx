import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installFakeFetch, type FakeFetch } from "../../test/fakeFetch";
import { useAppUIStore } from "../appearance/appUIStore";
import { bindPlotRuntime, resetPlotOrigin } from "../../plot/origin";
import { printSettingsAutosave, usePrintPreferencesStore } from "../../workspace";
import { SystemSettingsContent, SystemSettingsProvider, type SystemSettingsValue } from "./SystemSettingsContent";

// Every test gets its own autosave queue: the window's one queue keeps revisions for life.
const queue = vi.hoisted(() => ({ current: null as unknown as object, make: null as unknown as () => object }));
vi.mock("../../workspace/preferences/autosaveInstance", async () => {
  const { PrintSettingsAutosave } = await vi.importActual<typeof import("../../workspace/preferences/printSettingsAutosave")>(
    "../../workspace/preferences/printSettingsAutosave",
  );
  const { preferencesService } = await vi.importActual<typeof import("../../plot/preferences")>("../../plot/preferences");
  queue.make = () => new PrintSettingsAutosave({ send: (patch, signal) => preferencesService.saveUserPrefsBatch(patch, signal) });
  queue.current = queue.make();
  const printSettingsAutosave = new Proxy({}, {
    get(_, key) {
      const value = (queue.current as Record<PropertyKey, unknown>)[key];
      return typeof value === "function" ? value.bind(queue.current) : value;
    },
  });
  return { printSettingsAutosave };
});

const ORIGIN = "http://127.0.0.1:49152";
const paper = (canonicalName: string, localeName = canonicalName) => ({ canonicalName, localeName, width: 210, height: 297 });
let net: FakeFetch;

function settingsValue(overrides: Partial<SystemSettingsValue> = {}): SystemSettingsValue {
  return {
    activeSettingsSubTab: "print",
    setActiveSettingsSubTab: vi.fn(),
    lang: "en",
    setLang: vi.fn(),
    isDarkMode: false,
    setIsDarkMode: vi.fn(),
    triggerToast: vi.fn(),
    setNamingRule: vi.fn(),
    printerList: [],
    styleList: [],
    paperList: [],
    onPrinterChange: vi.fn(),
    onStyleChange: vi.fn(),
    onPaperChange: vi.fn(),
    onSaveDirChange: vi.fn(),
    ...overrides,
  };
}

function Settings({ value }: { value: SystemSettingsValue }) {
  const [tab, setTab] = useState(value.activeSettingsSubTab);
  const setActiveSettingsSubTab = (next: string) => {
    value.setActiveSettingsSubTab(next);
    setTab(next);
  };
  return (
    <SystemSettingsProvider value={{ ...value, activeSettingsSubTab: tab, setActiveSettingsSubTab }}>
      <SystemSettingsContent />
    </SystemSettingsProvider>
  );
}

function renderSettings(overrides: Partial<SystemSettingsValue> = {}) {
  const value = settingsValue(overrides);
  render(<Settings value={value} />);
  return value;
}

const loaded = () => waitFor(() => expect(screen.queryByText("Loading print settings and CAD print options…")).toBeNull());
const combo = (name: string) => screen.getByRole("combobox", { name });
const batches = () => net.requestsTo("POST", "/api/userprefs/batch").map((r) => JSON.parse(r.body ?? "{}"));

function serveClient(prefs: object, papersByPrinter: Record<string, object[]>) {
  net.route("GET", "/api/userprefs", { json: prefs });
  net.route("GET", "/api/proxy/cad-1/printers", { json: Object.keys(papersByPrinter) });
  net.route("POST", "/api/proxy/cad-1/papersizes", (req) =>
    new Response(JSON.stringify(papersByPrinter[req.body ?? ""] ?? []), { headers: { "Content-Type": "application/json" } }));
  net.route("GET", "/api/proxy/cad-1/styles", { json: ["C:\\Styles\\mono.ctb", "acad.ctb", "ACAD.CTB"] });
  net.route("POST", "/api/userprefs/batch", { json: { ok: true } });
}

beforeEach(() => {
  queue.current = queue.make();
  net = installFakeFetch();
  net.route("POST", "/api/applog/app-log", { text: "" });
  bindPlotRuntime({ origin: ORIGIN });
});
afterEach(() => resetPlotOrigin());

// The first render of the whole layer pulls in every page module; a busy machine needs time.
describe("print settings", { timeout: 20_000 }, () => {
  it("without a client shows the built-in printer and style and asks the client for nothing", async () => {
    net.route("GET", "/api/userprefs", { json: { output_mode: "merge", save_dir: "/out" } });
    renderSettings();
    await loaded();
    expect(combo("Printer")).toHaveTextContent("DWG To PDF.pc3");
    expect(combo("Plot Style")).toHaveTextContent("monochrome.ctb");
    expect(screen.getByRole("radio", { name: "Merged Multi-page PDF" })).toHaveAttribute("aria-checked", "true");
    expect(screen.getByLabelText("Output Folder")).toHaveValue("/out");
    expect(net.requests.filter((r) => r.path.startsWith("/api/proxy/"))).toEqual([]);
    expect(batches()).toEqual([]);
  });

  it("loads the stored defaults as the client offers them, in order, and saves none of it", async () => {
    act(() => useAppUIStore.setState({ clientId: "cad-1" }));
    serveClient(
      { printer: "plotter.pc3", paper: "iso a4", style: "C:\\Styles\\Mono.CTB", save_dir: "/jobs" },
      { "DWG To PDF.pc3": [paper("A3")], "Plotter.pc3": [paper("ISO_A3", "ISO A3"), paper("ISO_A4", "ISO A4")] },
    );
    renderSettings();
    await loaded();
    expect(combo("Printer")).toHaveTextContent("Plotter.pc3");
    expect(combo("Default Paper Size")).toHaveTextContent("ISO A4");
    expect(combo("Plot Style")).toHaveTextContent("mono.ctb");
    const order = net.requests.filter((r) => r.path !== "/api/applog/app-log" && !r.path.startsWith("/api/templates")).map((r) => r.path);
    expect(order).toEqual(["/api/userprefs", "/api/proxy/cad-1/printers", "/api/proxy/cad-1/papersizes", "/api/proxy/cad-1/styles"]);
    expect(usePrintPreferencesStore.getState().outputPathsHistory[0]).toBe("/jobs");
    await userEvent.click(combo("Plot Style"));
    expect(within(screen.getByRole("listbox")).getAllByRole("option").map((o) => o.textContent)).toEqual(["mono.ctb", "acad.ctb"]);
    expect(batches()).toEqual([]);
  });

  it("keeps a paper the user picked while the papers were loading", async () => {
    act(() => useAppUIStore.setState({ clientId: "cad-1" }));
    serveClient({ printer: "Plotter.pc3", paper: "A4" }, { "Plotter.pc3": [paper("A3"), paper("A4")] });
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    net.route("POST", "/api/proxy/cad-1/papersizes", async () => {
      await gate;
      return new Response(JSON.stringify([paper("A3"), paper("A4")]), { headers: { "Content-Type": "application/json" } });
    });
    renderSettings();
    await waitFor(() => expect(net.requestsTo("POST", "/api/proxy/cad-1/papersizes")).toHaveLength(1));
    act(() => {
      usePrintPreferencesStore.getState().setDefaultPaperSize("A3");
      printSettingsAutosave.enqueue({ paper: "A3" });
    });
    release();
    await loaded();
    expect(combo("Default Paper Size")).toHaveTextContent("A3");
  });

  it("saves a new printer together with the paper it implies", async () => {
    act(() => useAppUIStore.setState({ clientId: "cad-1" }));
    serveClient(
      { printer: "Plotter.pc3", paper: "ISO_A4" },
      { "DWG To PDF.pc3": [paper("A3"), paper("ISO_A4", "ISO A4 (full)")], "Plotter.pc3": [paper("ISO_A4", "ISO A4")] },
    );
    const user = userEvent.setup();
    renderSettings();
    await loaded();
    await user.click(combo("Printer"));
    await user.click(screen.getByRole("option", { name: "DWG To PDF.pc3" }));
    await waitFor(() => expect(batches()).toEqual([{ printer: "DWG To PDF.pc3", paper: "ISO_A4" }]));
    expect(combo("Default Paper Size")).toHaveTextContent("ISO A4 (full)");
    expect(net.requestsTo("POST", "/api/proxy/cad-1/papersizes").map((r) => r.body)).toEqual(["Plotter.pc3", "DWG To PDF.pc3"]);
  });

  it("sends a typed folder once, 400 ms after the last key, and at once when the field is left", async () => {
    net.route("GET", "/api/userprefs", { json: {} });
    net.route("POST", "/api/userprefs/batch", { json: { ok: true } });
    const value = renderSettings();
    await loaded();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    const field = screen.getByLabelText("Output Folder");
    const typeKeys = async (text: string) => {
      for (const ch of text) {
        fireEvent.change(field, { target: { value: `${(field as HTMLInputElement).value}${ch}` } });
        await act(() => vi.advanceTimersByTimeAsync(100));
      }
    };
    await typeKeys("/jobs");
    await act(() => vi.advanceTimersByTimeAsync(299));
    expect(batches()).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(batches()).toEqual([{ saveDir: "/jobs" }]);
    expect(value.onSaveDirChange).toHaveBeenLastCalledWith("/jobs");

    await typeKeys("/b");
    expect(batches()).toHaveLength(1);
    fireEvent.blur(field);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(batches()).toEqual([{ saveDir: "/jobs" }, { saveDir: "/jobs/b" }]);
  });

  it("lists recent folders on focus, adds the current one and closes on Escape", async () => {
    net.route("GET", "/api/userprefs", { json: { save_dir: "/first" } });
    const user = userEvent.setup();
    const value = renderSettings();
    await loaded();
    await user.click(screen.getByLabelText("Output Folder"));
    const panel = screen.getByRole("region", { name: "Recent output folders" });
    expect(within(panel).getByRole("button", { name: "/first" })).toBeInTheDocument();
    expect(within(panel).queryByRole("button", { name: "Add current folder" })).toBeNull();
    await user.clear(screen.getByLabelText("Output Folder"));
    await user.type(screen.getByLabelText("Output Folder"), "/second");
    await user.click(within(panel).getByRole("button", { name: "Add current folder" }));
    expect(value.triggerToast).toHaveBeenCalledWith("success", "The current folder was added to recent folders.");
    expect(usePrintPreferencesStore.getState().outputPathsHistory).toEqual(["/second", "/first"]);
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("region", { name: "Recent output folders" })).toBeNull();
  });
});

describe("settings tabs and appearance", { timeout: 20_000 }, () => {
  it("switches pages from the tab bar and records the click before the change", async () => {
    net.route("GET", "/api/userprefs", { json: {} });
    const user = userEvent.setup();
    const value = renderSettings();
    await loaded();
    expect(screen.getByRole("tab", { name: "Basic Print Settings" })).toHaveAttribute("aria-selected", "true");
    await user.click(screen.getByRole("tab", { name: "Language & Appearance" }));
    expect(value.setActiveSettingsSubTab).toHaveBeenCalledWith("appearance");
    expect(screen.getByRole("combobox", { name: "Select interface language" })).toHaveTextContent("English");
    const messages = net.requestsTo("POST", "/api/applog/app-log").map((r) => JSON.parse(r.body ?? "{}"));
    const clicked = messages.findIndex((m) => m.message === "Settings sub tab clicked");
    const changed = messages.findIndex((m) => m.message === "Active settings sub tab changed");
    expect(messages[clicked]).toMatchObject({ category: "systemsettings", client: "shell-ui", scope: "SystemSettings/index", detailJson: '{"nextTab":"appearance"}' });
    expect(changed).toBeGreaterThan(clicked);
  });

  it("applies and saves a theme at once and confirms it", async () => {
    net.route("PUT", "/api/userprefs/ui_theme", { json: { ok: true } });
    const user = userEvent.setup();
    const value = renderSettings({ activeSettingsSubTab: "appearance" });
    await user.click(combo("Select appearance theme"));
    await user.click(screen.getByRole("option", { name: "Dark" }));
    expect(useAppUIStore.getState().themeMode).toBe("dark");
    await waitFor(() => expect(net.requestsTo("PUT", "/api/userprefs/ui_theme").map((r) => r.body)).toEqual(['{"value":"dark"}']));
    expect(value.triggerToast).toHaveBeenCalledWith("success", "Appearance preferences saved");
  });

  it("takes its texts for a missing language code as Simplified Chinese", async () => {
    net.route("GET", "/api/userprefs", { json: {} });
    renderSettings({ lang: "" });
    expect(await screen.findByRole("tab", { name: "基础打印设置" })).toBeInTheDocument();
  });
});
