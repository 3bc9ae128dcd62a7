import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installFakeBridge, type FakeBridgeControl } from "../test/fake-bridge/fakeBridge";
import type { UpdateSummary } from "./shellCommands";
import { FETCH_INTERVAL_MS, FIRST_FETCH_DELAY_MS, UpdateNotice } from "./UpdateNotice";

const summary: UpdateSummary = {
  currentVersion: "1.0.34",
  remoteVersion: "1.0.35",
  notes: "Faster sheet-set publishing.",
  publishedAt: null,
  target: "darwin-aarch64",
  updateBaseUrl: "https://u",
};
let shell: FakeBridgeControl;

async function settle(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  localStorage.clear();
  shell = installFakeBridge();
  shell.handle("update_get_summary", summary);
});
afterEach(() => vi.useRealTimers());

describe("the update notice", () => {
  it("appears for a newer release after the first delay, and fetches at most once per 30 minutes", async () => {
    const { rerender } = render(<UpdateNotice active location="main" />);
    await settle(FIRST_FETCH_DELAY_MS - 1);
    expect(screen.queryByTestId("update-notice")).toBeNull();
    await settle(1);
    expect(screen.getByTestId("update-notice")).toHaveTextContent("New version available");
    expect(screen.getByText("v1.0.35")).toBeInTheDocument();
    expect(screen.getByText("Version 1.0.35 is available. You have 1.0.34.")).toBeInTheDocument();
    rerender(<UpdateNotice active location="diagnostics" />);
    await settle(FIRST_FETCH_DELAY_MS);
    act(() => shell.emit("pelvar://focus", { focused: true }));
    expect(shell.callsOf("update_get_summary")).toHaveLength(1);
    // The first tick comes less than 30 minutes after the fetch: still gated.
    await settle(FETCH_INTERVAL_MS);
    expect(shell.callsOf("update_get_summary")).toHaveLength(1);
    await settle(FETCH_INTERVAL_MS);
    expect(shell.callsOf("update_get_summary")).toHaveLength(2);
  });

  it.each([
    ["equal versions", { remoteVersion: "1.0.34" }],
    ["a pre-release", { remoteVersion: "1.0.35-beta" }],
    ["no release", { remoteVersion: null }],
  ])("stays hidden for %s", async (_what, over) => {
    shell.handle("update_get_summary", { ...summary, ...over });
    render(<UpdateNotice active location="main" />);
    await settle(FIRST_FETCH_DELAY_MS);
    expect(screen.queryByTestId("update-notice")).toBeNull();
  });

  it("renders nothing before start-up has passed", async () => {
    render(<UpdateNotice active={false} location="main" />);
    await settle(FIRST_FETCH_DELAY_MS * 2);
    expect(shell.callsOf("update_get_summary")).toHaveLength(0);
  });

  it("later snoozes for 24 hours and skip stores the version and tells the updater window", async () => {
    render(<UpdateNotice active location="main" />);
    await settle(FIRST_FETCH_DELAY_MS);
    fireEvent.click(screen.getByText("Remind me later"));
    expect(screen.queryByTestId("update-notice")).toBeNull();
    const snooze = JSON.parse(localStorage.getItem("draftory_update_snoozed_v1:https://u|darwin-aarch64")!);
    expect(snooze.version).toBe("1.0.35");
    expect(snooze.until - Date.now()).toBe(86_400_000);

    localStorage.clear();
    act(() => shell.emit("update-notice-summary-checked", summary));
    fireEvent.click(screen.getByText("Skip this version"));
    expect(localStorage.getItem("draftory_update_ignored_v1:https://u|darwin-aarch64")).toBe("1.0.35");
    expect(shell.callsOf("plugin:event|emit").map((c) => c.args)).toContainEqual({
      event: "update-notice-preference-changed",
      payload: { summary, ignored: true },
    });
  });

  it("a version skipped in the updater window hides the notice at once", async () => {
    render(<UpdateNotice active location="main" />);
    await settle(FIRST_FETCH_DELAY_MS);
    expect(screen.getByTestId("update-notice")).toBeInTheDocument();
    act(() => shell.emit("update-notice-preference-changed", { summary, ignored: true }));
    expect(screen.queryByTestId("update-notice")).toBeNull();
  });

  it("view opens the updater window and says so when it cannot", async () => {
    shell.handle("show_update_window", { reject: "no window" });
    render(<UpdateNotice active location="main" />);
    await settle(FIRST_FETCH_DELAY_MS);
    fireEvent.click(screen.getByText("View update"));
    await settle();
    expect(screen.getByRole("alert")).toHaveTextContent("Could not open the update window. Please try again.");
    shell.handle("show_update_window", null);
    fireEvent.click(screen.getByText("View update"));
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
