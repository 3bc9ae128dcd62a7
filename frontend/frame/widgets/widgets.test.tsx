import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";

import { useAppUIStore } from "../appearance/appUIStore";
import { ConfirmDangerDialog } from "./ConfirmDangerDialog";
import { ErrorBoundary } from "./ErrorBoundary";
import { ProgressRing } from "./ProgressRing";
import { placeTooltip } from "./tooltipPlacement";
import { TourTooltip, useTourTooltip } from "./TourTooltip";

function DangerHarness({ busy = false, onConfirm = vi.fn(), onCancel }: { busy?: boolean; onConfirm?: () => void; onCancel?: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Clear history
      </button>
      <ConfirmDangerDialog
        open={open}
        title="Clear history?"
        description="Every task record is removed."
        confirmLabel="Clear"
        cancelLabel="Cancel"
        busy={busy}
        onConfirm={onConfirm}
        onCancel={() => (onCancel?.(), setOpen(false))}
      />
    </>
  );
}

describe("ConfirmDangerDialog", () => {
  it("takes focus, keeps Tab inside, and hands focus back to its opener on Escape", async () => {
    const user = userEvent.setup();
    render(<DangerHarness />);
    const opener = screen.getByRole("button", { name: "Clear history" });
    await user.click(opener);
    const dialog = screen.getByRole("alertdialog", { name: "Clear history?" });
    expect(dialog).toHaveAttribute("aria-modal", "true");
    expect(dialog).toHaveAttribute("aria-labelledby", "danger-dialog-title");
    const footerCancel = dialog.querySelector<HTMLElement>("[data-cancel]")!;
    await waitFor(() => expect(footerCancel).toHaveFocus());
    await user.tab();
    expect(screen.getByRole("button", { name: "Clear" })).toHaveFocus();
    await user.tab();
    expect(dialog.contains(document.activeElement)).toBe(true);
    await user.tab({ shift: true });
    expect(screen.getByRole("button", { name: "Clear" })).toHaveFocus();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(opener).toHaveFocus();
  });

  it("while busy, Escape and the backdrop do nothing and only the confirm shows its spinner", async () => {
    const user = userEvent.setup();
    const onCancel = vi.fn();
    const outer = vi.fn();
    render(
      <div onKeyDown={outer}>
        <DangerHarness busy onCancel={onCancel} />
      </div>,
    );
    await user.click(screen.getByRole("button", { name: "Clear history" }));
    const dialog = screen.getByRole("alertdialog");
    fireEvent.keyDown(dialog, { key: "Escape" });
    fireEvent.mouseDown(dialog.parentElement!);
    expect(onCancel).not.toHaveBeenCalled();
    expect(outer).not.toHaveBeenCalled();
    const cancels = screen.getAllByRole("button", { name: "Cancel" });
    for (const b of cancels) expect(b).toBeDisabled();
    expect(screen.getByRole("button", { name: "Clear" })).toHaveAttribute("aria-busy", "true");
  });

  it("the backdrop cancels, the confirm confirms", async () => {
    const user = userEvent.setup();
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    render(<DangerHarness onConfirm={onConfirm} onCancel={onCancel} />);
    await user.click(screen.getByRole("button", { name: "Clear history" }));
    await user.click(screen.getByRole("button", { name: "Clear" }));
    expect(onConfirm).toHaveBeenCalledTimes(1);
    fireEvent.mouseDown(screen.getByRole("alertdialog").parentElement!);
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});

describe("ProgressRing", () => {
  it.each([
    { progress: -5, text: "0%", width: "0%" },
    { progress: 150, text: "100%", width: "100%" },
    { progress: 33.6, text: "34%", width: "33.6%" },
    { progress: Number.NaN, text: "0%", width: "0%" },
  ])("$progress shows $text", ({ progress, text, width }) => {
    render(<ProgressRing progress={progress} showText label="Indexing Progress" />);
    expect(screen.getByText(text)).toBeInTheDocument();
    const bar = screen.getByRole("progressbar", { name: "Indexing Progress" });
    expect((bar.firstElementChild as HTMLElement).style.width).toBe(width);
  });
});

describe("tooltips", () => {
  const viewport = { width: 1200, height: 800 };
  const bubble = { width: 320, height: 100 };
  it.each([
    { case: "room to the right and below", pointer: { x: 100, y: 100 }, at: { left: 114, top: 114 } },
    { case: "at the right edge opens to the left", pointer: { x: 1190, y: 100 }, at: { left: 856, top: 114 } },
    { case: "at the bottom opens above", pointer: { x: 100, y: 790 }, at: { left: 114, top: 676 } },
    { case: "never past the 12 px margin", pointer: { x: 5, y: 5 }, at: { left: 19, top: 19 } },
  ])("$case", ({ pointer, at }) => {
    expect(placeTooltip(pointer, bubble, viewport)).toEqual(at);
  });
  it("keeps 12 px even when the bubble is wider than the room", () => {
    expect(placeTooltip({ x: 100, y: 10 }, { width: 1300, height: 50 }, viewport).left).toBe(12);
  });

  function Explained({ disabled = false }: { disabled?: boolean }) {
    const { tooltip, handlers } = useTourTooltip(disabled);
    return (
      <>
        <span tabIndex={0} {...handlers({ title: "Plot PID", description: "4242", steps: ["one", "two"] })}>
          value
        </span>
        {tooltip && <TourTooltip {...tooltip} />}
      </>
    );
  }

  it("shows on pointer enter and focus, follows the pointer, clears on leave and blur, and not while disabled", () => {
    const { rerender } = render(<Explained />);
    const target = screen.getByText("value");
    fireEvent.pointerEnter(target, { clientX: 10, clientY: 10 });
    expect(screen.getByRole("tooltip")).toHaveTextContent("Plot PID4242onetwo");
    fireEvent.pointerLeave(target);
    expect(screen.queryByRole("tooltip")).toBeNull();
    fireEvent.pointerMove(target, { clientX: 20, clientY: 20 });
    expect(screen.queryByRole("tooltip")).toBeNull();
    act(() => target.focus());
    expect(screen.getByRole("tooltip")).toBeInTheDocument();
    rerender(<Explained disabled />);
    expect(screen.queryByRole("tooltip")).toBeNull();
    fireEvent.pointerEnter(target, { clientX: 10, clientY: 10 });
    expect(screen.queryByRole("tooltip")).toBeNull();
  });
});

describe("ErrorBoundary", () => {
  function Bomb({ armed }: { armed: { value: boolean } }) {
    if (armed.value) throw new Error("render failed <b>here</b>");
    return <p>recovered</p>;
  }

  it("logs the crash, shows the panel in the store's locale, and Try Again renders the children again", async () => {
    const user = userEvent.setup();
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    useAppUIStore.setState({ locale: "zh-TW" });
    const armed = { value: true };
    render(
      <ErrorBoundary>
        <Bomb armed={armed} />
      </ErrorBoundary>,
    );
    expect(log.mock.calls.some((c) => c[0] === "Uncaught error in UI:")).toBe(true);
    const panel = screen.getByRole("alert");
    expect(panel.querySelector("pre")).toHaveTextContent("render failed <b>here</b>");
    expect(panel.querySelector("b")).toBeNull();
    armed.value = false;
    await user.click(screen.getByRole("button"));
    expect(screen.getByText("recovered")).toBeInTheDocument();
  });

  it("shows the given fallback instead of the panel", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(
      <ErrorBoundary fallback={<p>fallback</p>}>
        <Bomb armed={{ value: true }} />
      </ErrorBoundary>,
    );
    expect(screen.getByText("fallback")).toBeInTheDocument();
  });
});
