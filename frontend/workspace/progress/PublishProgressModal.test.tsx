import { act, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";

import { GlobalDialogLayer } from "../../frame/widgets/GlobalDialogLayer";
import { renderInMainWindow } from "../../test/render";
import { usePublishProgressStore } from "./publishProgressStore";

const store = () => usePublishProgressStore.getState();

function running() {
  act(() => store().beginProgress({ progressStatus: "Publishing sheet sets", currentPublishFileName: "Tower.dst", isPublishBatch: true, publishBatchIndex: 1, publishBatchTotal: 3 }));
}

describe("the progress dialog", () => {
  afterEach(() => act(() => store().resetProgress()));

  it.each([
    { outcome: "failed" as const, heading: "Publishing failed", status: "Publishing failed" },
    { outcome: "cancelled" as const, heading: "Publishing cancelled", status: "Publishing cancelled" },
  ])("a run that ended $outcome says so, shows no spinner and lets the user close it", async ({ outcome, heading, status }) => {
    const close = vi.fn();
    renderInMainWindow(<GlobalDialogLayer />, { handleClosePublishProgress: close, activeTab: "sheetset" });
    running();
    expect(screen.getByRole("heading", { name: "Printing" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Abort Task" })).toBeInTheDocument();
    const spinnerSlot = () => screen.getByTestId("publish-progress-percent").previousElementSibling!.tagName.toLowerCase();
    expect(spinnerSlot()).toBe("svg");

    act(() => {
      store().setProgressStatus(status);
      store().endProgress(outcome);
    });
    const dialog = screen.getByRole("dialog");
    expect(screen.getByRole("heading", { name: heading })).toBeInTheDocument();
    expect(dialog.querySelector('[data-testid="publish-progress"]')).toHaveAttribute("data-outcome", outcome);
    expect(spinnerSlot()).toBe("span");
    expect(screen.queryByRole("button", { name: "Abort Task" })).toBeNull();
    expect(dialog).toHaveTextContent(status);
    await userEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(close).toHaveBeenCalledTimes(1);
  });

  it("an ended run waits for the user instead of closing by itself", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame"] });
    try {
      const close = vi.fn();
      renderInMainWindow(<GlobalDialogLayer />, { handleClosePublishProgress: close });
      running();
      act(() => {
        store().setProgressPercent(100);
        store().endProgress("failed");
      });
      act(() => void vi.advanceTimersByTime(5000));
      expect(close).not.toHaveBeenCalled();
      expect(screen.getByRole("heading", { name: "Publishing failed" })).toBeInTheDocument();
    } finally {
      vi.useRealTimers();
    }
  });

  it("is moved by its header", () => {
    renderInMainWindow(<GlobalDialogLayer />);
    running();
    const header = screen.getByRole("heading", { name: "Printing" }).parentElement!;
    expect(header).toHaveAttribute("data-drag-handle");
  });
});
