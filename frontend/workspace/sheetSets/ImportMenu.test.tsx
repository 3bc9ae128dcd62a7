import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";

import type { RecentSheetSetFile } from "./cardModel";
import { ImportMenu, nextMenuIndex, submenuPlacement, type ImportMenuProps } from "./ImportMenu";

const recent: RecentSheetSetFile[] = [
  { kind: "dst", path: "/p/House.dst", lastOpenedAt: "2026-01-02T00:00:00Z" },
  { kind: "dwg", path: "/p/Site.dwg", lastOpenedAt: "2026-01-01T00:00:00Z" },
];

function Harness(over: Partial<ImportMenuProps>) {
  const [open, setOpen] = useState(false);
  return (
    <ImportMenu
      lang="en"
      open={open}
      setOpen={setOpen}
      recentFiles={recent}
      recentLoading={false}
      refreshRecent={async () => {}}
      onImportActive={() => {}}
      onImportDwgFiles={() => {}}
      onImportDst={() => {}}
      onImportArchive={() => {}}
      onImportRecent={async () => {}}
      onImportRecentFailed={() => {}}
      {...over}
    />
  );
}

const focused = () => (document.activeElement as HTMLElement | null)?.textContent ?? "";

describe("import menu", () => {
  it("opens on Down with the first entry focused, wraps with Up and Down, jumps with Home and End, and Escape gives the focus back", async () => {
    const user = userEvent.setup();
    const refresh = vi.fn(async () => {});
    render(<Harness refreshRecent={refresh} />);
    const button = screen.getByRole("button", { name: "Import drawing set" });
    button.focus();
    await user.keyboard("{ArrowDown}");
    await waitFor(() => expect(focused()).toBe("Import active document"));
    expect(refresh).toHaveBeenCalledTimes(1);
    await user.keyboard("{ArrowUp}");
    expect(focused()).toBe("Recent files");
    await user.keyboard("{ArrowDown}");
    expect(focused()).toBe("Import active document");
    await user.keyboard("{End}");
    expect(focused()).toBe("Recent files");
    await user.keyboard("{Home}{ArrowDown}{ArrowDown}");
    expect(focused()).toBe("Import local sheet set (.dst)");
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(button);
  });

  it("a submenu opened from the keyboard while the recent files reload takes the focus once they arrive", async () => {
    const user = userEvent.setup();
    function Reloading() {
      const [loading, setLoading] = useState(false);
      const [files, setFiles] = useState<RecentSheetSetFile[]>([]);
      // Each opening reloads the list; the reply arrives only after the submenu is open.
      const refreshRecent = async () => setLoading(true);
      return (
        <>
          <Harness recentFiles={files} recentLoading={loading} refreshRecent={refreshRecent} />
          <button type="button" onClick={() => { setFiles(recent); setLoading(false); }}>reply</button>
        </>
      );
    }
    render(<Reloading />);
    screen.getByRole("button", { name: "Import drawing set" }).focus();
    await user.keyboard("{ArrowDown}{End}{Enter}");
    const sub = await screen.findByRole("menu", { name: "Recent files" });
    expect(sub.textContent).toContain("Loading");
    expect(focused()).toBe("Recent files");
    act(() => screen.getByRole("button", { name: "reply" }).click());
    await waitFor(() => expect(focused()).toContain("House.dst"));
  });

  it("a key pressed before a reload's render has run its effects still moves the focus into the submenu", async () => {
    const user = userEvent.setup();
    let setLoading!: (loading: boolean) => void;
    function Reloading() {
      const [loading, set] = useState(false);
      setLoading = set;
      return (
        <>
          <Harness recentLoading={loading} />
          <output>{loading ? "reloading" : "idle"}</output>
        </>
      );
    }
    render(<Reloading />);
    screen.getByRole("button", { name: "Import drawing set" }).focus();
    await user.keyboard("{ArrowDown}{End}");
    expect(focused()).toBe("Recent files");
    const entry = document.activeElement as HTMLElement;

    // The reload's loading mark is a default update: React commits it, then runs its effects
    // in a later task. The key arrives in between, as a user's does on a busy page.
    const env = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
    const actEnvironment = env.IS_REACT_ACT_ENVIRONMENT;
    env.IS_REACT_ACT_ENVIRONMENT = false;
    try {
      const output = screen.getByRole("status");
      await new Promise<void>((resolve) => {
        const committed = new MutationObserver(() => {
          if (output.textContent !== "reloading") return;
          committed.disconnect();
          fireEvent.keyDown(entry, { key: "Enter" });
          resolve();
        });
        committed.observe(output, { childList: true, subtree: true, characterData: true });
        setLoading(true);
      });
      await waitFor(() => expect(screen.getByRole("menu", { name: "Recent files" }).textContent).toContain("Loading"));
      setLoading(false);
      await waitFor(() => expect(focused()).toContain("House.dst"));
    } finally {
      env.IS_REACT_ACT_ENVIRONMENT = actEnvironment;
    }
  });

  it("opens the recent files with Right, moves inside them, closes them with Left and imports the chosen one", async () => {
    const user = userEvent.setup();
    const chosen: RecentSheetSetFile[] = [];
    render(<Harness onImportRecent={async (r) => void chosen.push(r)} />);
    screen.getByRole("button", { name: "Import drawing set" }).focus();
    await user.keyboard("{ArrowDown}{End}{ArrowRight}");
    const sub = await screen.findByRole("menu", { name: "Recent files" });
    await waitFor(() => expect(focused()).toContain("House.dst"));
    expect(sub.textContent).toContain("/p/House.dst");
    expect(sub.textContent).toContain("DST");
    await user.keyboard("{ArrowDown}");
    expect(focused()).toContain("Site.dwg");
    await user.keyboard("{ArrowDown}");
    expect(focused()).toContain("House.dst");
    await user.keyboard("{ArrowLeft}");
    expect(screen.queryByRole("menu", { name: "Recent files" })).toBeNull();
    expect(focused()).toBe("Recent files");
    await user.keyboard("{Enter}");
    await waitFor(() => expect(focused()).toContain("House.dst"));
    await user.keyboard("{ArrowDown}{Enter}");
    expect(chosen.map((r) => r.path)).toEqual(["/p/Site.dwg"]);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("shows loading, then the failure text when the reload fails, and the empty text", async () => {
    const user = userEvent.setup();
    const { rerender } = render(<Harness recentLoading />);
    await user.click(screen.getByRole("button", { name: "Import drawing set" }));
    await user.hover(screen.getByRole("menuitem", { name: "Recent files" }));
    expect(screen.getByRole("menu", { name: "Recent files" }).textContent).toBe("Loading recent files…");
    rerender(<Harness recentFiles={[]} />);
    expect(screen.getByRole("menu", { name: "Recent files" }).textContent).toBe("No recent DST or DWG files");
  });

  it("a failed reload shows its text in the submenu", async () => {
    const user = userEvent.setup();
    render(<Harness refreshRecent={() => Promise.reject(new Error("down"))} />);
    await user.click(screen.getByRole("button", { name: "Import drawing set" }));
    await user.click(screen.getByRole("menuitem", { name: "Recent files" }));
    await waitFor(() => expect(screen.getByRole("menu", { name: "Recent files" }).textContent).toBe("Could not load recent files. Reopen the menu to retry."));
  });

  it("a rejected import of a recent file warns", async () => {
    const user = userEvent.setup();
    const failed = vi.fn();
    render(<Harness onImportRecent={() => Promise.reject(new Error("x"))} onImportRecentFailed={failed} />);
    await user.click(screen.getByRole("button", { name: "Import drawing set" }));
    await user.click(screen.getByRole("menuitem", { name: "Recent files" }));
    await user.click(screen.getByRole("menuitem", { name: /Site\.dwg/ }));
    await waitFor(() => expect(failed).toHaveBeenCalledTimes(1));
  });

  it("closes the submenu 180 ms after the pointer leaves", async () => {
    const user = userEvent.setup();
    render(<Harness />);
    await user.click(screen.getByRole("button", { name: "Import drawing set" }));
    const entry = screen.getByRole("menuitem", { name: "Recent files" });
    await user.hover(entry);
    expect(screen.getByRole("menu", { name: "Recent files" })).toBeTruthy();
    vi.useFakeTimers();
    try {
      fireEvent.pointerLeave(entry);
      act(() => vi.advanceTimersByTime(170));
      expect(screen.queryByRole("menu", { name: "Recent files" })).not.toBeNull();
      act(() => vi.advanceTimersByTime(20));
      expect(screen.queryByRole("menu", { name: "Recent files" })).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});

it.each([
  { key: "ArrowDown", current: 6, count: 7, next: 0 },
  { key: "ArrowUp", current: 0, count: 7, next: 6 },
  { key: "ArrowDown", current: -1, count: 7, next: 0 },
  { key: "Home", current: 4, count: 7, next: 0 },
  { key: "End", current: 1, count: 7, next: 6 },
  { key: "Tab", current: 1, count: 7, next: -1 },
  { key: "ArrowDown", current: -1, count: 0, next: -1 },
])("menu focus $key from $current of $count → $next", ({ key, current, count, next }) => {
  expect(nextMenuIndex(key, current, count)).toBe(next);
});

it.each([
  { case: "beside its entry", windowWidth: 1200, expected: { top: 196, maxHeight: 800 - 296 - 12, below: false } },
  { case: "below the block on a narrow window", windowWidth: 640, expected: { top: 300, maxHeight: 800 - 400 - 12, below: true } },
])("submenu placement $case", ({ windowWidth, expected }) => {
  expect(submenuPlacement({ entryTop: 304, entryBottom: 336, rootTop: 100, firstRowOffset: 8, windowWidth, windowHeight: 800, blockBottom: 400 })).toEqual(expected);
});

it("the submenu height never goes below 0", () => {
  expect(submenuPlacement({ entryTop: 900, entryBottom: 930, rootTop: 100, firstRowOffset: 4, windowWidth: 1200, windowHeight: 600, blockBottom: 950 }).maxHeight).toBe(0);
});
