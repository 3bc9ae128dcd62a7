import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import { renderInMainWindow } from "../../test/render";
import { readStored } from "../lib/storage";
import { ONBOARDING_COMPLETED_KEY, WORKSPACE_NAVIGATION_KEY } from "../lib/storageKeys";
import { decideShortcut, isTextField, type KeyFields, type ShortcutSummary } from "./shortcuts";
import { parseNavigationPreferences, recordRecentDestination, defaultNavigationPreferences } from "./navigationMemory";

const key = (k: Partial<KeyFields> & { key: string }): KeyFields => ({ ctrlKey: false, metaKey: false, altKey: false, ...k });
const summary = (s: Partial<ShortcutSummary> = {}): ShortcutSummary => ({
  inTextField: false, anyOverlayOpen: false, activeTab: "model", publishSuccess: false, isPublishDisabled: false, ...s,
});

describe("decideShortcut", () => {
  it.each([
    { case: "Escape with an overlay open", k: key({ key: "Escape" }), s: summary({ anyOverlayOpen: true, inTextField: true }), kind: "closeOverlays" },
    { case: "Escape with nothing open", k: key({ key: "Escape" }), s: summary(), kind: "none" },
    { case: "Ctrl+K in a text field", k: key({ key: "k", ctrlKey: true }), s: summary({ inTextField: true }), kind: "toggleCommandBar" },
    { case: "Cmd+K", k: key({ key: "K", metaKey: true }), s: summary(), kind: "toggleCommandBar" },
    { case: "Ctrl+P on the model tab", k: key({ key: "p", ctrlKey: true }), s: summary(), kind: "publish" },
    { case: "Ctrl+P while typing", k: key({ key: "p", ctrlKey: true }), s: summary({ inTextField: true }), kind: "none" },
    { case: "Ctrl+P after a success", k: key({ key: "p", ctrlKey: true }), s: summary({ publishSuccess: true }), kind: "swallow" },
    { case: "Ctrl+P on history", k: key({ key: "p", ctrlKey: true }), s: summary({ activeTab: "history" }), kind: "swallow" },
    { case: "Delete on the model tab", k: key({ key: "Delete" }), s: summary(), kind: "deleteSelection" },
    { case: "Delete in a text field", k: key({ key: "Delete" }), s: summary({ inTextField: true }), kind: "none" },
    { case: "Delete elsewhere", k: key({ key: "Delete" }), s: summary({ activeTab: "sheetset" }), kind: "none" },
    { case: "Ctrl+A on the model tab", k: key({ key: "a", ctrlKey: true }), s: summary(), kind: "selectAll" },
    { case: "Alt+2", k: key({ key: "2", altKey: true }), s: summary(), kind: "altTab", tab: "sheetset" },
    { case: "Alt+H", k: key({ key: "H", altKey: true }), s: summary(), kind: "altTab", tab: "history" },
    { case: "Alt+G as a Mac symbol", k: key({ key: "©", altKey: true, code: "KeyG" }), s: summary(), kind: "altTab", tab: "settings" },
    { case: "Alt+M in a text field", k: key({ key: "m", altKey: true }), s: summary({ inTextField: true }), kind: "none" },
  ])("$case", ({ k, s, kind, tab }) => {
    const action = decideShortcut(k, s);
    expect(action.kind).toBe(kind);
    if (tab) expect(action).toEqual({ kind, tab });
  });
});

describe("text fields for row shortcuts", () => {
  it.each([
    { case: "a text input", html: '<input id="t" type="text">', field: true },
    { case: "a search input", html: '<input id="t" type="search">', field: true },
    { case: "a check box", html: '<input id="t" type="checkbox">', field: false },
    { case: "a text area", html: '<textarea id="t"></textarea>', field: true },
    { case: "a native select", html: '<select id="t"></select>', field: true },
    { case: "an editable element", html: '<div id="t" contenteditable="true"></div>', field: true },
    { case: "a custom search field", html: '<div id="t" role="searchbox" tabindex="0"></div>', field: true },
    { case: "a custom text box", html: '<div id="t" role="textbox" tabindex="0"></div>', field: true },
    { case: "a list box", html: '<ul id="t" role="listbox" tabindex="0"></ul>', field: true },
    { case: "an option inside a list box", html: '<ul role="listbox"><li id="t" role="option" tabindex="-1"></li></ul>', field: true },
    { case: "a combobox trigger", html: '<button id="t" role="combobox"></button>', field: true },
    { case: "a plain button", html: '<button id="t"></button>', field: false },
    { case: "a table row", html: '<table><tr id="t" tabindex="0"><td>1</td></tr></table>', field: false },
  ])("$case", ({ html, field }) => {
    document.body.innerHTML = html;
    expect(isTextField(document.getElementById("t"))).toBe(field);
    document.body.innerHTML = "";
  });
});

describe("main-window shortcuts", () => {
  it("Escape closes every open overlay in one press, the CAD and help popovers together", () => {
    const view = renderInMainWindow(<p>page</p>);
    act(() => {
      view.value.state.setShowCadPopover(true);
      view.value.state.setShowHelpPopover(true);
      view.value.state.setShowQuickCommandBar(true);
    });
    fireEvent.keyDown(window, { key: "Escape" });
    expect(view.value.state).toMatchObject({ showCadPopover: false, showHelpPopover: false, showQuickCommandBar: false });
  });

  it("Escape already handled by a component (a menu) is left alone", () => {
    const view = renderInMainWindow(<p>page</p>);
    act(() => view.value.state.setShowCadPopover(true));
    const event = new KeyboardEvent("keydown", { key: "Escape", cancelable: true });
    event.preventDefault();
    act(() => void window.dispatchEvent(event));
    expect(view.value.state.showCadPopover).toBe(true);
  });

  it("Ctrl+K toggles the command bar with an empty query; Alt keys switch the tab with a toast", () => {
    const view = renderInMainWindow(<p>page</p>);
    act(() => view.value.state.setQuickSearchQuery("old"));
    fireEvent.keyDown(window, { key: "k", ctrlKey: true });
    expect(view.value.state).toMatchObject({ showQuickCommandBar: true, quickSearchQuery: "", selectedQuickIndex: 0 });
    fireEvent.keyDown(window, { key: "k", ctrlKey: true });
    expect(view.value.state.showQuickCommandBar).toBe(false);
    fireEvent.keyDown(window, { key: "3", altKey: true });
    expect(view.value.state.activeTab).toBe("history");
    expect(view.value.state.toast).toMatchObject({ show: true, message: "Switched to Publish History" });
  });

  it("Ctrl+P on the multi-drawing page starts its batch, as its publish button says", async () => {
    const view = renderInMainWindow(<p>page</p>);
    act(() => {
      view.value.state.setActiveTab("model");
      view.value.state.setPrintMode("single");
    });
    fireEvent.keyDown(window, { key: "p", ctrlKey: true });
    // No client is connected here: the batch's own first check answers.
    await waitFor(() => expect(view.value.state.toast).toMatchObject({ show: true, message: "No CAD client connected." }));
  });

  it("Delete in a custom search field on the model tab removes nothing", () => {
    const rows = [{ id: "1", selected: true, space: "model" }, { id: "2", selected: false, space: "model" }];
    const view = renderInMainWindow(<div role="searchbox" tabIndex={0} aria-label="Find" />);
    act(() => {
      view.value.state.setActiveTab("model");
      view.value.state.setPrintMode("batch");
      view.value.state.setSheets(rows as never);
    });
    act(() => screen.getByRole("searchbox").focus());
    fireEvent.keyDown(screen.getByRole("searchbox"), { key: "Delete" });
    expect(view.value.state.sheets).toHaveLength(2);
    act(() => screen.getByRole("searchbox").blur());
    fireEvent.keyDown(window, { key: "Delete" });
    expect(view.value.state.sheets.map((r) => r.id)).toEqual(["2"]);
    expect(view.value.state.toast.message).toBe("Successfully removed 1 selected drawing(s)");
  });
});

describe("navigation", () => {
  it("a route switch closes the sidebar popovers and the model tab takes its last print mode", () => {
    localStorage.setItem(WORKSPACE_NAVIGATION_KEY, JSON.stringify({ version: 2, recentTabs: [], lastModelPrintMode: "single" }));
    const view = renderInMainWindow(<p>page</p>);
    act(() => {
      view.value.state.setShowCadPopover(true);
      view.value.state.setShowUserPopover(true);
    });
    act(() => view.value.state.switchMainRoute("model"));
    expect(view.value.state).toMatchObject({ activeTab: "model", printMode: "single", showCadPopover: false, showUserPopover: false });
    act(() => view.value.state.openWorkspaceDestination("model_current"));
    expect(view.value.state.printMode).toBe("batch");
  });

  it("records visited pages most recent first without duplicates and writes them", () => {
    const view = renderInMainWindow(<p>page</p>);
    act(() => view.value.state.openWorkspaceDestination("history"));
    act(() => view.value.state.openWorkspaceDestination("settings_rules"));
    act(() => view.value.state.openWorkspaceDestination("history"));
    expect(view.value.state.navigationPreferences.recentTabs).toEqual(["history", "settings_rules"]);
    expect(parseNavigationPreferences(readStored(WORKSPACE_NAVIGATION_KEY)).recentTabs).toEqual(["history", "settings_rules"]);
    expect(view.value.state.activeSettingsSubTab).toBe("rules");
  });

  it("keeps at most four recent destinations", () => {
    let r = defaultNavigationPreferences();
    for (const d of ["a", "b", "c", "d", "e"]) r = recordRecentDestination(r, d);
    expect(r.recentTabs).toEqual(["e", "d", "c", "b"]);
  });

  it.each([
    { remember: true, stored: "true" },
    { remember: false, stored: null },
  ])("a workflow choice with remember $remember switches, toasts, hides the onboarding and stores $stored", ({ remember, stored }) => {
    const view = renderInMainWindow(<p>page</p>);
    act(() => {
      view.value.state.setShowOnboarding(true);
      view.value.state.setOnboardingRemember(remember);
    });
    act(() => view.value.state.handleChooseWorkflow("batch_model"));
    expect(view.value.state).toMatchObject({ activeTab: "model", printMode: "single", showOnboarding: false });
    expect(view.value.state.toast.message).toBe("Switched to Model Space Intelligent Batch print");
    expect(readStored(ONBOARDING_COMPLETED_KEY)).toBe(stored);
  });

  it("an empty workflow choice changes nothing", () => {
    const view = renderInMainWindow(<p>page</p>);
    act(() => view.value.state.setShowOnboarding(true));
    act(() => view.value.state.handleChooseWorkflow(""));
    expect(view.value.state.showOnboarding).toBe(true);
  });
});
