import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";

import { AppearancePopover } from "./AppearancePopover";
import { useAppUIStore } from "./appUIStore";
import { placeAppearancePopover } from "./popoverPlacement";

describe("appearance panel placement", () => {
  const base = { panelWidth: 320, panelHeight: 200, viewportWidth: 1200, viewportHeight: 800 };
  it.each([
    { case: "right-aligned under the trigger", triggerRight: 900, triggerBottom: 40, left: 580, top: 48 },
    { case: "kept 12 px from the left edge", triggerRight: 100, triggerBottom: 40, left: 12, top: 48 },
    { case: "kept 12 px from the right edge", triggerRight: 1250, triggerBottom: 40, left: 868, top: 48 },
    { case: "lifted to stay 12 px above the bottom", triggerRight: 900, triggerBottom: 700, left: 580, top: 588 },
    { case: "never above the top margin", triggerRight: 900, triggerBottom: -50, left: 580, top: 12 },
  ])("$case", ({ triggerRight, triggerBottom, left, top }) => {
    expect(placeAppearancePopover({ ...base, triggerRight, triggerBottom })).toEqual({ left, top });
  });

  it("a viewport narrower than the panel pins it to the margins", () => {
    expect(placeAppearancePopover({ ...base, viewportWidth: 300, viewportHeight: 150, triggerRight: 280, triggerBottom: 30 })).toEqual({ left: 12, top: 12 });
  });
});

describe("AppearancePopover", () => {
  const trigger = () => screen.getByRole("button", { name: "Language & Appearance" });

  it("opens a labelled dialog, focuses its first list and closes on Escape back to the trigger", async () => {
    const user = userEvent.setup();
    render(<AppearancePopover notify={vi.fn()} />);
    await user.click(trigger());
    const dialog = screen.getByRole("dialog", { name: "Language & Appearance" });
    expect(trigger()).toHaveAttribute("aria-expanded", "true");
    expect(trigger()).toHaveAttribute("aria-controls", dialog.id);
    expect(trigger()).toHaveAttribute("aria-haspopup", "dialog");
    await waitFor(() => expect(screen.getByRole("combobox", { name: "Select interface language" })).toHaveFocus());
    await waitFor(() => expect(dialog.style.visibility).toBe("visible"));

    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(trigger()).toHaveAttribute("aria-expanded", "false");
    await waitFor(() => expect(trigger()).toHaveFocus());
  });

  it("leaves an Escape that another handler consumed alone", async () => {
    const user = userEvent.setup();
    render(<AppearancePopover notify={vi.fn()} />);
    await user.click(trigger());
    const language = screen.getByRole("combobox", { name: "Select interface language" });
    language.addEventListener("keydown", (e) => e.preventDefault());
    fireEvent.keyDown(language, { key: "Escape" });
    expect(screen.getByRole("dialog")).toBeInTheDocument();
  });

  it("closes on a press outside, not on one inside, and toggles from its trigger", async () => {
    const user = userEvent.setup();
    render(
      <div>
        <AppearancePopover notify={vi.fn()} />
        <p>elsewhere</p>
      </div>,
    );
    await user.click(trigger());
    await user.click(screen.getByRole("heading", { name: "Language & Appearance" }));
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    await user.click(screen.getByText("elsewhere"));
    expect(screen.queryByRole("dialog")).toBeNull();
    await user.click(trigger());
    await user.click(trigger());
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("keeps presses and double clicks on the trigger from the title bar", async () => {
    const user = userEvent.setup();
    const titleBar = { mouseDown: vi.fn(), doubleClick: vi.fn() };
    render(
      <header onMouseDown={titleBar.mouseDown} onDoubleClick={titleBar.doubleClick}>
        <AppearancePopover notify={vi.fn()} />
      </header>,
    );
    expect(trigger()).toHaveAttribute("data-no-drag");
    await user.dblClick(trigger());
    await user.click(trigger());
    await user.click(screen.getByRole("dialog"));
    expect(titleBar.mouseDown).not.toHaveBeenCalled();
    expect(titleBar.doubleClick).not.toHaveBeenCalled();
  });

  it("changes language and theme through the appearance settings", async () => {
    const user = userEvent.setup();
    const notify = vi.fn();
    render(<AppearancePopover notify={notify} />);
    await user.click(trigger());
    await user.click(screen.getByRole("combobox", { name: "Select appearance theme" }));
    await user.click(screen.getByRole("option", { name: "Dark" }));
    expect(useAppUIStore.getState().themeMode).toBe("dark");
    expect(notify).toHaveBeenLastCalledWith("success", "Appearance preferences saved");

    // Outside the shell the locale cannot be saved: the choice stays and the warning comes in it.
    await user.click(screen.getByRole("combobox", { name: "Select interface language" }));
    await user.click(screen.getByRole("option", { name: "简体中文" }));
    expect(useAppUIStore.getState().locale).toBe("zh-CN");
    await waitFor(() => expect(notify).toHaveBeenCalledTimes(2));
    expect(notify.mock.calls[1]![0]).toBe("warning");
    expect(screen.getByRole("dialog").querySelector("h2")?.textContent).not.toBe("Language & Appearance");
  });
});
