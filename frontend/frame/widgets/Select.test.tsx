import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";

import { Select, type SelectOption } from "./Select";
import { centredScrollTop, moveActive, placeSelectMenu } from "./selectMenu";

const five: SelectOption[] = [
  { value: "1", label: "One" },
  { value: "2", label: "Two", disabled: true },
  { value: "3", label: "Three", disabled: true },
  { value: "4", label: "Four" },
  { value: "5", label: "Five", description: "the last" },
];

function Controlled({ options = five, initial = "1", onChange = vi.fn() }: { options?: SelectOption[]; initial?: string; onChange?: (v: string) => void }) {
  const [value, setValue] = useState(initial);
  return (
    <div>
      <Select value={value} options={options} ariaLabel="Number" onChange={(v) => (setValue(v), onChange(v))} />
      <p>outside</p>
    </div>
  );
}

const trigger = () => screen.getByRole("combobox", { name: "Number" });
const activeLabel = () => {
  const id = trigger().getAttribute("aria-activedescendant");
  return id ? document.getElementById(id)?.textContent : null;
};

describe("menu placement", () => {
  const viewport = { width: 1200, height: 800 };
  it.each([
    { case: "eight options below", trigger: { top: 100, bottom: 128, left: 40, width: 200 }, count: 8, want: { top: 134, maxHeight: 280, upwards: false } },
    { case: "twenty options are limited and scroll", trigger: { top: 100, bottom: 128, left: 40, width: 200 }, count: 20, want: { top: 134, maxHeight: 280, upwards: false } },
    { case: "one option still gets 76 px", trigger: { top: 100, bottom: 128, left: 40, width: 200 }, count: 1, want: { top: 134, maxHeight: 76, upwards: false } },
    { case: "near the bottom with more room above", trigger: { top: 740, bottom: 768, left: 40, width: 200 }, count: 8, want: { top: 454, maxHeight: 280, upwards: true } },
    { case: "upwards never above 48 px", trigger: { top: 200, bottom: 228, left: 40, width: 200 }, count: 8, viewport: { width: 1200, height: 300 }, want: { top: 48, maxHeight: 146, upwards: true } },
  ])("$case", ({ trigger: t, count, want, viewport: v }) => {
    expect(placeSelectMenu(t, count, v ?? viewport)).toMatchObject(want);
  });

  it("widens to the minimum width and stays 8 px inside the window", () => {
    expect(placeSelectMenu({ top: 100, bottom: 128, left: 1100, width: 80 }, 3, viewport, 240)).toMatchObject({ width: 240, left: 952 });
    expect(placeSelectMenu({ top: 100, bottom: 128, left: -20, width: 2000 }, 3, viewport)).toMatchObject({ width: 1184, left: 8 });
  });

  it.each([
    { case: "skips disabled options", from: 0, step: 1 as const, to: 3 },
    { case: "wraps from the last to the first", from: 4, step: 1 as const, to: 0 },
    { case: "wraps from the first to the last", from: 0, step: -1 as const, to: 4 },
    { case: "without an active option down goes first", from: -1, step: 1 as const, to: 0 },
    { case: "without an active option up goes last", from: -1, step: -1 as const, to: 4 },
  ])("active option $case", ({ from, step, to }) => {
    expect(moveActive([false, true, true, false, false], from, step)).toBe(to);
  });

  it("centres an option within the scroll range", () => {
    expect(centredScrollTop(340, 34, 280, 700)).toBe(217);
    expect(centredScrollTop(0, 34, 280, 700)).toBe(0);
    expect(centredScrollTop(666, 34, 280, 700)).toBe(420);
  });
});

describe("Select", () => {
  it("opens on the trigger, moves over disabled options with wrapping, and chooses with Enter", async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<Controlled onChange={onChange} />);
    await user.click(trigger());
    expect(trigger()).toHaveAttribute("aria-expanded", "true");
    expect(screen.getByRole("listbox")).toBeInTheDocument();
    expect(screen.getByRole("listbox").parentElement).toBe(document.body);
    expect(activeLabel()).toBe("One");
    await user.keyboard("{ArrowDown}");
    expect(activeLabel()).toBe("Four");
    await user.keyboard("{ArrowDown}{ArrowDown}");
    expect(activeLabel()).toBe("One");
    await user.keyboard("{End}");
    expect(activeLabel()).toContain("Five");
    await user.keyboard("{Enter}");
    expect(onChange).toHaveBeenCalledWith("5");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(trigger()).toHaveTextContent("Five");
    expect(trigger()).toHaveAttribute("title", "Five");
  });

  it("opens by key, Escape closes and keeps the event from outer handlers", async () => {
    const user = userEvent.setup();
    const outer = vi.fn();
    render(
      <div onKeyDown={outer}>
        <Controlled />
      </div>,
    );
    trigger().focus();
    await user.keyboard("{ArrowDown}");
    expect(screen.getByRole("listbox")).toBeInTheDocument();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(outer).not.toHaveBeenCalled();
    await vi.waitFor(() => expect(trigger()).toHaveFocus());
  });

  it("a pointer press outside closes; a disabled option cannot be chosen; pointer moves make options active", async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<Controlled onChange={onChange} />);
    await user.click(trigger());
    await user.click(screen.getByRole("option", { name: "Two" }));
    expect(onChange).not.toHaveBeenCalled();
    await user.hover(screen.getByRole("option", { name: "Four" }));
    expect(activeLabel()).toBe("Four");
    await user.click(screen.getByText("outside"));
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("a scroll outside the menu closes it", async () => {
    const user = userEvent.setup();
    render(<Controlled />);
    await user.click(trigger());
    act(() => void fireEvent.scroll(document));
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it.each([
    { case: "every option disabled", options: [{ value: "a", label: "A", disabled: true }], disabled: false },
    { case: "the control disabled", options: [{ value: "a", label: "A" }], disabled: true },
  ])("does not open with $case", async ({ options, disabled }) => {
    render(<Select value="a" options={options} ariaLabel="Number" disabled={disabled} onChange={() => {}} />);
    fireEvent.click(trigger());
    fireEvent.keyDown(trigger(), { key: "Enter" });
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("shows the placeholder when no option has the value, and options as text", async () => {
    const user = userEvent.setup();
    const crafted = "<img src=x onerror=alert(1)>";
    render(<Select value="zz" options={[{ value: "a", label: crafted }]} ariaLabel="Number" onChange={() => {}} />);
    expect(trigger()).toHaveTextContent("—");
    await user.click(trigger());
    expect(screen.getByRole("option", { name: crafted })).toBeInTheDocument();
    expect(document.querySelector("img[src='x']")).toBeNull();
  });

  it("keeps clicks and presses from the window's drag handling and draws the error state", () => {
    const bar = { mouseDown: vi.fn(), click: vi.fn() };
    render(
      <header onMouseDown={bar.mouseDown} onClick={bar.click}>
        <Select value="a" options={[{ value: "a", label: "A" }]} ariaLabel="Number" error onChange={() => {}} />
      </header>,
    );
    fireEvent.mouseDown(trigger());
    fireEvent.click(trigger());
    expect(bar.mouseDown).not.toHaveBeenCalled();
    expect(bar.click).not.toHaveBeenCalled();
    expect(trigger().closest("[data-no-drag]")).not.toBeNull();
    expect(trigger()).toHaveAttribute("aria-invalid", "true");
    expect(trigger().id).toMatch(/^web-select-/);
  });
});
