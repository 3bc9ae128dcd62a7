import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";

import { installFakeBridge } from "../../test/fake-bridge/fakeBridge";
import { renderInMainWindow } from "../../test/render";
import { useGlobalModal } from "../mainWindow/globalModal";
import { ErrorBoundary } from "./ErrorBoundary";
import { GlobalDialogLayer } from "./GlobalDialogLayer";
import { toastTone } from "./Toast";

const TIMERS = { toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] as const };

describe("toast slot", () => {
  it.each([
    { type: "success", tone: "success" },
    { type: "info", tone: "info" },
    { type: "warning", tone: "danger" },
    { type: "error", tone: "danger" },
    { type: "failure", tone: "danger" },
    { type: "something", tone: "danger" },
  ])("$type is drawn in the $tone tone", ({ type, tone }) => {
    expect(toastTone(type)).toBe(tone);
  });

  it("a second toast 1 s later replaces the first and stays 2500 ms from its own start; close hides at once", async () => {
    vi.useFakeTimers({ toFake: [...TIMERS.toFake] });
    const view = renderInMainWindow(<GlobalDialogLayer />);
    act(() => view.value.state.triggerToast("success", "First"));
    expect(screen.getByRole("status")).toHaveTextContent("First");
    act(() => void vi.advanceTimersByTime(1000));
    act(() => view.value.state.triggerToast("warning", "Second <b>bold</b>"));
    expect(screen.getByRole("status")).toHaveTextContent("Second <b>bold</b>");
    expect(screen.getByRole("status")).toHaveAttribute("data-tone", "danger");
    act(() => void vi.advanceTimersByTime(2400));
    expect(screen.getByRole("status")).toHaveTextContent("Second");
    act(() => void vi.advanceTimersByTime(100));
    expect(screen.queryByRole("status")).toBeNull();
    act(() => view.value.state.triggerToast("info", "Third"));
    vi.useRealTimers();
    await userEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("a layer member outside the provider throws into the nearest boundary", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    function Member() {
      useGlobalModal();
      return null;
    }
    render(
      <ErrorBoundary>
        <Member />
      </ErrorBoundary>,
    );
    expect(screen.getByRole("alert")).toHaveTextContent("Global modal components must be used within GlobalModalProvider");
  });
});

describe("About dialog", () => {
  it("shows the product values and closes by its buttons", async () => {
    const user = userEvent.setup();
    const view = renderInMainWindow(<GlobalDialogLayer />, { appVersion: "v1.0.34", releaseDate: "2026-12-01" });
    expect(screen.queryByRole("dialog")).toBeNull();
    act(() => view.value.state.setShowAboutModal(true));
    const dialog = screen.getByRole("dialog", { name: "Draftory Pelvar" });
    expect(dialog).toHaveTextContent("v1.0.34");
    expect(dialog).toHaveTextContent("2026-12-01");
    expect(screen.getByRole("link", { name: "pelvar.draftory.com" })).toHaveAttribute("title", "https://pelvar.draftory.com/");
    expect(screen.getByRole("link", { name: "support@draftory.com" })).toHaveAttribute("href", "mailto:support@draftory.com");
    await user.click(screen.getAllByRole("button", { name: "Close" }).at(-1)!);
    expect(view.value.state.showAboutModal).toBe(false);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("opens a link through the shell once while an opening is under way, and reports a failure", async () => {
    const user = userEvent.setup();
    const shell = installFakeBridge();
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    let finish!: () => void;
    shell.handle("open_product_website", () => new Promise<null>((r) => (finish = () => r(null))));
    renderInMainWindow(<GlobalDialogLayer />, { showAboutModal: true });
    const site = screen.getByRole("link", { name: "pelvar.draftory.com" });
    await user.click(site);
    await user.click(site);
    expect(shell.callsOf("open_product_website")).toHaveLength(1);
    await act(async () => finish());
    shell.handle("open_product_support_email", { reject: "no mail client" });
    await user.click(screen.getByRole("link", { name: "support@draftory.com" }));
    await waitFor(() => expect(screen.getByRole("status")).toHaveTextContent("Unable to open your email app."));
    expect(log).toHaveBeenCalledWith("[AboutModal] Could not open product link", "no mail client");
  });
});
