import { act, render, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import { useAppUIStore } from "../../frame/appearance/appUIStore";
import { parseNavigationPreferences } from "../../frame/chrome/navigationMemory";
import { writeStored } from "../../frame/lib/storage";
import { ONBOARDING_COMPLETED_KEY, WORKSPACE_NAVIGATION_KEY } from "../../frame/lib/storageKeys";
import { initialQuickFields, initialRouteFields, windowStyleOf } from "../../frame/mainWindow";
import { mainI18n } from "../../frame/messages/registry";
import { usePlotRuntimeStore } from "../../plot/runtimeStore";
import type { CadClientInfo } from "../../plot/types";
import { mainWindowInput } from "../../test/render";
import { documentKeyOf } from "./documentKey";
import {
  MainWindowProvider,
  useMainWindowContext,
  useMainWindowPick,
  type MainWindowContextValue,
  type MainWindowProviderValue,
} from "./MainWindowProvider";
import { effectSlices, sliceKeys } from "./sliceKeys";
import { useMainWindowState } from "./useMainWindowState";

function providerValue(overrides: Partial<MainWindowProviderValue> = {}): MainWindowProviderValue {
  const { currentClientId: _unused, ...input } = mainWindowInput();
  return { ...input, initialClientId: null, ...overrides };
}

function renderProvider(value: MainWindowProviderValue) {
  const seen: { current: MainWindowContextValue | null } = { current: null };
  function Probe() {
    seen.current = useMainWindowContext();
    return null;
  }
  const view = render(
    <MainWindowProvider value={value}>
      <Probe />
    </MainWindowProvider>,
  );
  return { ...view, seen };
}

function client(overrides: Partial<CadClientInfo>): CadClientInfo {
  return {
    clientId: "cad-1",
    clientName: "AutoCAD 2025",
    cadVersion: "AutoCAD 2025",
    processName: "acad",
    processId: 42,
    connected: true,
    documentReady: true,
    activeDocumentName: "Plan.dwg",
    activeDocumentPath: "C:/Projects/Plan.dwg",
    connectedAt: "2026-01-01T00:00:00Z",
    ...overrides,
  };
}

describe("main-window record", () => {
  const lists = Object.entries(sliceKeys) as Array<[string, readonly string[]]>;

  it("slice key lists are disjoint", () => {
    const owner = new Map<string, string>();
    const clashes: string[] = [];
    for (const [slice, keys] of lists) {
      for (const key of keys) {
        const earlier = owner.get(key);
        if (earlier) clashes.push(`${key}: ${earlier} and ${slice}`);
        owner.set(key, slice);
      }
    }
    expect(clashes).toEqual([]);
    expect(effectSlices.filter((name) => name in sliceKeys)).toEqual([]);
  });

  it("the provider's record holds exactly the union of the slice key lists", () => {
    const { seen } = renderProvider(providerValue());
    const union = lists.flatMap(([, keys]) => keys).sort();
    expect(Object.keys(seen.current!.state).sort()).toEqual(union);
  });

  it("useMainWindowContext outside its provider names the provider", () => {
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useMainWindowContext())).toThrow(
      "useMainWindowContext must be used within MainWindowProvider",
    );
    quiet.mockRestore();
  });

  it.each([
    { case: "home tab", key: "activeTab", expected: "console" },
    { case: "print tab of the settings", key: "activeSettingsSubTab", expected: "print" },
    { case: "current-document page", key: "printMode", expected: "batch" },
    { case: "dock collapsed", key: "isDockCollapsed", expected: true },
    { case: "command bar closed", key: "showQuickCommandBar", expected: false },
    { case: "empty command search", key: "quickSearchQuery", expected: "" },
    { case: "first command", key: "selectedQuickIndex", expected: 0 },
    { case: "chooser hidden: the main view always opens on a given tab", key: "showOnboarding", expected: false },
    { case: "chooser remembers", key: "onboardingRemember", expected: true },
    { case: "no chooser card", key: "selectedOnboardingCard", expected: null },
    { case: "no popover open", key: "showHelpPopover", expected: false },
    { case: "no dropdown open", key: "activeDropdown", expected: null },
    { case: "toast hidden", key: "toast", expected: { show: false, type: "success", message: "" } },
    { case: "unknown version", key: "appVersion", expected: "—" },
    { case: "unknown build date", key: "releaseDate", expected: "—" },
    { case: "signed out", key: "currentUser", expected: null },
    { case: "no client", key: "selectedClient", expected: null },
    { case: "no document", key: "isDocumentReady", expected: false },
    { case: "no drawing title", key: "dwgTitle", expected: "" },
    { case: "no rows", key: "sheets", expected: [] },
    { case: "model-space filter", key: "spaceFilter", expected: "model" },
    {
      case: "all optional columns",
      key: "visibleColumns",
      expected: { frameSize: true, ratio: true, paper: true, space: true, status: true },
    },
    { case: "three fixed plus five optional columns", key: "batchColumnsCount", expected: 8 },
    { case: "no queued drawings", key: "multiFiles", expected: [] },
    { case: "no sheet sets", key: "sheetSets", expected: [] },
    { case: "compact drawer", key: "drawerViewMode", expected: "compact" },
    { case: "no import running", key: "dstImporting", expected: null },
    { case: "rows animate", key: "animateRows", expected: true },
    { case: "unsorted", key: "sortCol", expected: -1 },
    { case: "PDF printer", key: "deviceVal", expected: "DWG To PDF.pc3" },
    { case: "monochrome style", key: "styleVal", expected: "monochrome.ctb" },
    { case: "no default paper", key: "defaultPaperSize", expected: "" },
    { case: "one PDF per frame", key: "outputMode", expected: "single" },
    { case: "no folder pop-up", key: "showPathHistoryDropdown", expected: false },
    { case: "idle publish", key: "printEntryPhase", expected: "idle" },
    { case: "no success flag", key: "publishSuccess", expected: false },
    { case: "no operation", key: "isPrintOperationActive", expected: false },
    {
      case: "empty results",
      key: "resultsInfo",
      expected: {
        totalCount: 0,
        successCount: 0,
        timestamp: "",
        outputPath: "",
        device: "DWG To PDF.pc3",
        historyTask: null,
        status: "success",
      },
    },
  ])("starts with $case ($key)", ({ key, expected }) => {
    const { seen } = renderProvider(providerValue());
    expect((seen.current!.state as unknown as Record<string, unknown>)[key]).toEqual(expected);
  });

  it("hands the legacy table of the short code as t", () => {
    const { result } = renderHook(() => useMainWindowState(mainWindowInput({ lang: "zht" })));
    expect(result.current.t).toBe(mainI18n.zht);
  });

  it("setters change their own key and keep their identity", () => {
    const { result } = renderHook(() => useMainWindowState(mainWindowInput()));
    const setter = result.current.setShowAboutModal;
    act(() => result.current.setShowAboutModal(true));
    expect(result.current.showAboutModal).toBe(true);
    expect(result.current.setShowAboutModal).toBe(setter);
    act(() => result.current.setSelectedQuickIndex((n) => n + 2));
    expect(result.current.selectedQuickIndex).toBe(2);
  });

  it("reads the first-run flag and the last model print mode from storage", () => {
    writeStored(ONBOARDING_COMPLETED_KEY, "true");
    writeStored(WORKSPACE_NAVIGATION_KEY, JSON.stringify({ version: 2, recentTabs: ["sheetset"], lastModelPrintMode: "single" }));
    const { result } = renderHook(() => useMainWindowState(mainWindowInput()));
    expect(result.current.showOnboarding).toBe(false);
    expect(result.current.printMode).toBe("single");
    expect(result.current.navigationPreferences.recentTabs).toEqual(["sheetset"]);
  });

  it("hides the window toast 2500 ms after the last call", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const { result } = renderHook(() => useMainWindowState(mainWindowInput()));
    act(() => result.current.triggerToast("info", "first"));
    act(() => vi.advanceTimersByTime(2000));
    act(() => result.current.triggerToast("warning", "second"));
    act(() => vi.advanceTimersByTime(2000));
    expect(result.current.toast).toEqual({ show: true, type: "warning", message: "second" });
    act(() => vi.advanceTimersByTime(500));
    expect(result.current.toast.show).toBe(false);
  });
});

describe("the window's CAD client", () => {
  it("starts from the runtime store's selection and mirrors it into the UI store", () => {
    act(() => {
      usePlotRuntimeStore.setState({ clients: [client({})] });
      usePlotRuntimeStore.getState().selectClient("cad-1");
    });
    const { seen } = renderProvider(providerValue());
    expect(seen.current!.currentClientId).toBe("cad-1");
    expect(seen.current!.state.selectedClient?.clientId).toBe("cad-1");
    expect(seen.current!.state.isDocumentReady).toBe(true);
    expect(seen.current!.state.documentKey).toBe("c:/projects/plan.dwg");
    expect(useAppUIStore.getState().clientId).toBe("cad-1");
  });

  it("selects its own client and follows a later selection in the runtime store", () => {
    act(() => usePlotRuntimeStore.setState({ clients: [client({}), client({ clientId: "cad-2", documentReady: false })] }));
    const { seen } = renderProvider(providerValue({ initialClientId: "cad-1" }));
    expect(usePlotRuntimeStore.getState().selectedClientId).toBe("cad-1");
    act(() => usePlotRuntimeStore.getState().selectClient("cad-2"));
    expect(seen.current!.currentClientId).toBe("cad-2");
    expect(seen.current!.state.isDocumentReady).toBe(false);
    expect(useAppUIStore.getState().clientId).toBe("cad-2");
    act(() => seen.current!.setCurrentClientId(""));
    expect(usePlotRuntimeStore.getState().selectedClientId).toBe("");
    expect(useAppUIStore.getState().clientId).toBe("");
  });
});

describe("documentKeyOf", () => {
  it.each([
    { case: "path wins over name", path: "/Users/a/Plan.dwg", name: "Other.dwg", key: "/Users/a/Plan.dwg" },
    { case: "name when no path", path: "", name: " Plan.dwg ", key: "Plan.dwg" },
    { case: "quotes and trailing slashes go", path: '"/Users/a/Plans/"', name: "", key: "/Users/a/Plans" },
    { case: "drive letter: slashes and case", path: "C:\\Projects\\PLAN.dwg", name: "", key: "c:/projects/plan.dwg" },
    { case: "network path: case", path: "\\\\Server\\Share\\A.dwg", name: "", key: "//server/share/a.dwg" },
    { case: "POSIX path keeps its case", path: "/Work/PLAN.dwg", name: "", key: "/Work/PLAN.dwg" },
    { case: "nothing open", path: "  ", name: "", key: "" },
  ])("$case", ({ path, name, key }) => {
    expect(documentKeyOf({ activeDocumentPath: path, activeDocumentName: name })).toBe(key);
  });

  it("drive-letter paths differing in case or slash direction are one document", () => {
    const a = documentKeyOf({ activeDocumentPath: "D:\\Jobs\\Tower.DWG", activeDocumentName: "" });
    const b = documentKeyOf({ activeDocumentPath: "d:/jobs/tower.dwg/", activeDocumentName: "" });
    expect(a).toBe(b);
  });
});

describe("start values of the frame slices", () => {
  it.each([
    { case: "nothing stored", text: null, expected: { recentTabs: [], lastModelPrintMode: "batch" } },
    { case: "broken JSON", text: "{", expected: { recentTabs: [], lastModelPrintMode: "batch" } },
    {
      case: "older names migrated, duplicates and unknown words dropped, at most four",
      text: '{"version":1,"recentTabs":["model","settings","model","word",3,"history","sheetset"],"lastModelPrintMode":"single"}',
      expected: { recentTabs: ["model_batch", "settings_print", "history", "sheetset"], lastModelPrintMode: "single" },
    },
    { case: "not an object", text: "[1]", expected: { recentTabs: [], lastModelPrintMode: "batch" } },
    { case: "unknown print mode", text: '{"version":2,"recentTabs":[],"lastModelPrintMode":"x"}', expected: { recentTabs: [], lastModelPrintMode: "batch" } },
  ])("navigation record: $case", ({ text, expected }) => {
    expect(parseNavigationPreferences(text)).toEqual({ version: 2, ...expected });
  });

  it.each([
    { case: "home keeps the stored mode", tab: "console" as const, given: "batch" as const, stored: "single" as const, mode: "single" },
    { case: "a model route takes its own mode", tab: "model" as const, given: "batch" as const, stored: "single" as const, mode: "batch" },
  ])("print mode: $case", ({ tab, given, stored, mode }) => {
    const fields = initialRouteFields(
      { initialActiveTab: tab, initialSettingsSubTab: null, initialPrintMode: given },
      { version: 2, recentTabs: [], lastModelPrintMode: stored },
    );
    expect(fields.printMode).toBe(mode);
    expect(fields.activeSettingsSubTab).toBe("print");
  });

  it.each([
    { case: "remembered choice", stored: "true", show: false },
    { case: "nothing stored (or unreadable)", stored: null, show: true },
    { case: "other text", stored: "yes", show: true },
  ])("first-run chooser: $case", ({ stored, show }) => {
    expect(initialQuickFields(stored).showOnboarding).toBe(show);
  });

  it.each([
    { case: "Mac agent", ua: "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit", style: "mac" },
    { case: "Linux agent", ua: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit", style: "win" },
  ])("window style: $case", ({ ua, style }) => {
    expect(windowStyleOf(ua)).toBe(style);
  });
});

describe("subscriptions to the record", () => {
  it("a piece re-renders when a key it reads changes, and not for the other slices' changes", async () => {
    let renders = 0;
    let whole: MainWindowContextValue | null = null;
    function Reader() {
      renders += 1;
      const { lang, showCadPopover } = useMainWindowPick(["lang", "showCadPopover"] as const);
      return <span data-testid="reader">{`${lang}:${String(showCadPopover)}`}</span>;
    }
    function Whole() {
      whole = useMainWindowContext();
      return null;
    }
    render(
      <MainWindowProvider value={providerValue()}>
        <Reader />
        <Whole />
      </MainWindowProvider>,
    );
    await act(async () => undefined);
    const settled = renders;
    act(() => whole!.state.setShowUserPopover(true));
    act(() => whole!.state.setQuickSearchQuery("plan"));
    expect(whole!.state.showUserPopover).toBe(true);
    expect(renders).toBe(settled);
    act(() => whole!.state.setShowCadPopover(true));
    expect(renders).toBe(settled + 1);
    expect(document.querySelector("[data-testid=reader]")!.textContent).toBe("en:true");
  });
});
