import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";

import { renderInMainWindow } from "../../test/render";
import { readStored, writeStored } from "../lib/storage";
import { ONBOARDING_COMPLETED_KEY } from "../lib/storageKeys";
import { GlobalDialogLayer } from "../widgets/GlobalDialogLayer";
import { clampOffsets, dockBounds } from "./dockPlacement";
import { filterCommands, moveSelection, quickCommands } from "./quickCommands";

const box = (left: number, top: number, width: number, height: number) => ({ left, top, width, height, right: left + width, bottom: top + height });

describe("command filter and selection", () => {
  it.each([
    { case: "a title match", query: "history", want: ["print-history"] },
    { case: "a description match, without regard to case", query: "pdf", want: ["print-history"] },
    { case: "an empty query lists all five", query: "", want: ["current-print", "model-batch", "sheet-set", "print-history", "global-settings"] },
    { case: "no match", query: "zzz", want: [] },
  ])("$case", ({ query, want }) => {
    expect(filterCommands(quickCommands("en"), query).map((c) => c.id)).toEqual(want);
  });

  it.each([
    { case: "down from the last row wraps to the first", index: 1, count: 2, step: 1 as const, want: 0 },
    { case: "up from the first row wraps to the last", index: 0, count: 2, step: -1 as const, want: 1 },
    { case: "a selection past a shorter list starts from its end", index: 4, count: 2, step: 1 as const, want: 0 },
    { case: "an empty list stays at 0", index: 0, count: 0, step: 1 as const, want: 0 },
  ])("$case", ({ index, count, step, want }) => {
    expect(moveSelection(index, count, step)).toBe(want);
  });
});

describe("dock bounds", () => {
  // A 1200 x 800 window at the origin; a 200 x 32 dock at its home place, 500 px in, 56 px down.
  const win = box(0, 0, 1200, 800);
  const dock = box(500, 56, 200, 32);
  it("keeps 12 px from the sides and bottom and stays below the 44 px title bar", () => {
    const b = dockBounds(win, dock, 0, 0);
    expect(b).toEqual({ left: -488, right: 488, top: -4, bottom: 700 });
    expect(clampOffsets(-2000, -100, b)).toEqual({ x: -488, y: -4 });
    expect(clampOffsets(2000, 2000, b)).toEqual({ x: 488, y: 700 });
  });
  it("measures from the home place while the dock is dragged away", () => {
    expect(dockBounds(win, box(600, 156, 200, 32), 100, 100)).toEqual(dockBounds(win, dock, 0, 0));
  });
});

function layer(overrides = {}, offerOnboarding = false) {
  return renderInMainWindow(<GlobalDialogLayer />, overrides, {}, { offerOnboarding });
}

// The first render of the whole layer pulls in every page module; a busy machine needs time.
describe("command bar", { timeout: 20_000 }, () => {
  it("opens with Ctrl+K, filters as typed, moves with the arrows and runs the selected row with Enter", async () => {
    const user = userEvent.setup();
    const view = layer();
    await user.keyboard("{Control>}k{/Control}");
    const search = await screen.findByRole("combobox", { name: "Search commands" });
    await waitFor(() => expect(search).toHaveFocus());
    expect(screen.getAllByRole("option")).toHaveLength(5);
    await user.type(search, "s");
    const rows = () => screen.getAllByRole("option").map((o) => o.getAttribute("data-command"));
    const selected = () => screen.getAllByRole("option").find((o) => o.getAttribute("aria-selected") === "true")?.getAttribute("data-command");
    expect(selected()).toBe(rows()[0]);
    await user.keyboard("{ArrowUp}");
    expect(selected()).toBe(rows().at(-1));
    await user.keyboard("{ArrowDown}");
    expect(selected()).toBe(rows()[0]);
    await user.clear(search);
    await user.type(search, "history");
    await user.keyboard("{Enter}");
    expect(view.value.state.activeTab).toBe("history");
    expect(view.value.state.toast).toMatchObject({ show: true, type: "success", message: "Switched to Publish History" });
    expect(screen.queryByRole("combobox", { name: "Search commands" })).toBeNull();
    // The query stays while closed; opening again resets it.
    expect(view.value.state.quickSearchQuery).toBe("history");
    await user.keyboard("{Control>}k{/Control}");
    expect(await screen.findByRole("combobox", { name: "Search commands" })).toHaveValue("");
  });

  it("Enter with no row listed does nothing; Escape closes only the bar, then the popover below it", async () => {
    const user = userEvent.setup();
    const view = layer();
    act(() => view.value.state.setShowCadPopover(true));
    act(() => view.value.state.setShowQuickCommandBar(true));
    const search = await screen.findByRole("combobox", { name: "Search commands" });
    await user.type(search, "zzz");
    expect(screen.getByText("No matching commands found")).toBeInTheDocument();
    await user.keyboard("{Enter}");
    expect(view.value.state).toMatchObject({ activeTab: "console", showQuickCommandBar: true });
    await user.keyboard("{Escape}");
    expect(view.value.state).toMatchObject({ showQuickCommandBar: false, showCadPopover: true });
    await user.keyboard("{Escape}");
    expect(view.value.state.showCadPopover).toBe(false);
  });

  it("runs the current-document command through the destination, in Traditional texts for zh-TW", async () => {
    const view = layer({ lang: "zht" });
    act(() => view.value.state.setShowQuickCommandBar(true));
    const row = await screen.findByRole("option", { name: /列印目前文件/ });
    await userEvent.click(row);
    expect(view.value.state).toMatchObject({ activeTab: "model", printMode: "batch" });
    expect(view.value.state.toast.message).toBe("已切換至目前文件列印模式");
  });
});

describe("onboarding", { timeout: 20_000 }, () => {
  it("offers itself once, on the first home entry of the window, and traps the focus", async () => {
    const user = userEvent.setup();
    const view = layer({}, true);
    const dialog = await screen.findByRole("dialog", { name: "Select Your Workflow Engine" });
    await waitFor(() => expect(dialog.contains(document.activeElement)).toBe(true));
    for (let i = 0; i < 8; i++) await user.tab();
    expect(dialog.contains(document.activeElement)).toBe(true);
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    // Closing without a card opens the current-document page and stores nothing.
    expect(view.value.state).toMatchObject({ activeTab: "model", printMode: "batch", selectedOnboardingCard: "current_layout" });
    expect(readStored(ONBOARDING_COMPLETED_KEY)).toBeNull();
    act(() => view.value.state.setActiveTab("console"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("is not offered once a choice was remembered", () => {
    writeStored(ONBOARDING_COMPLETED_KEY, "true");
    layer({}, true);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each([
    { remember: true, stored: "true" },
    { remember: false, stored: null },
  ])("starts the chosen workflow with remember $remember and stores $stored", async ({ remember, stored }) => {
    const user = userEvent.setup();
    const view = layer({}, true);
    const dialog = await screen.findByRole("dialog", { name: "Select Your Workflow Engine" });
    const start = within(dialog).getByRole("button", { name: "Initialize Workspace Engine" });
    expect(start).toBeDisabled();
    if (!remember) await user.click(within(dialog).getByRole("checkbox", { name: /Remember my selection/ }));
    await user.click(within(dialog).getByRole("radio", { name: /Sheet Set publish/ }));
    expect(within(dialog).getByRole("radio", { name: /Sheet Set publish/ })).toHaveAttribute("aria-checked", "true");
    await user.click(start);
    expect(view.value.state).toMatchObject({ activeTab: "sheetset", showOnboarding: false });
    expect(view.value.state.toast.message).toBe("Switched to Sheet Set Batch Publish");
    expect(readStored(ONBOARDING_COMPLETED_KEY)).toBe(stored);
  });

  it("a double click chooses at once; closing with a card selected only hides", async () => {
    const view = layer({}, true);
    const dialog = await screen.findByRole("dialog", { name: "Select Your Workflow Engine" });
    fireEvent.doubleClick(within(dialog).getByRole("radio", { name: /Model Space Batch/ }));
    expect(view.value.state).toMatchObject({ activeTab: "model", printMode: "single", showOnboarding: false });

    act(() => {
      view.value.state.setActiveTab("history");
      view.value.state.setShowOnboarding(true);
    });
    await userEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "Close" }));
    expect(view.value.state).toMatchObject({ activeTab: "history", showOnboarding: false });
  });
});

describe("quick-actions dock", { timeout: 20_000 }, () => {
  it("expands from the pill, navigates, opens the command bar and collapses", async () => {
    const user = userEvent.setup();
    const view = layer();
    await user.click(screen.getByRole("button", { name: /QUICK ACTIONS/ }));
    const toolbar = screen.getByRole("toolbar", { name: "QUICK ACTIONS" });
    await user.click(within(toolbar).getByRole("button", { name: "Multi-Drawing Batch" }));
    expect(view.value.state).toMatchObject({ activeTab: "model", printMode: "single" });
    expect(within(toolbar).getByRole("button", { name: "Multi-Drawing Batch" })).toHaveAttribute("aria-pressed", "true");
    await user.click(within(toolbar).getByRole("button", { name: "Global System Settings" }));
    expect(view.value.state.activeTab).toBe("settings");
    await user.click(within(toolbar).getByRole("button", { name: "Command Palette" }));
    expect(await screen.findByRole("combobox", { name: "Search commands" })).toBeInTheDocument();
    await user.keyboard("{Escape}");
    await user.click(screen.getByRole("button", { name: "Collapse Panel" }));
    expect(view.value.state.isDockCollapsed).toBe(true);
    expect(screen.getByRole("button", { name: /QUICK ACTIONS/ })).toBeInTheDocument();
  });
});
