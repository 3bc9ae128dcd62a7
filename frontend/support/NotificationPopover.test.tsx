import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installFakeBridge, removeFakeBridge, type FakeBridgeControl } from "../test/fake-bridge/fakeBridge";
import type { InboxItem, InboxPage } from "./notifications";
import { NotificationPopover } from "./NotificationPopover";

const item = (id: number, readAt = "", over: Partial<InboxItem> = {}): InboxItem => ({
  id, readAt, createdAt: "2026-12-01 09:30:00", templateKey: "", templateData: {}, title: `Title ${id}`, body: `Body ${id}`, ...over,
});
const page = (items: InboxItem[], unreadCount: number, throughId: number): InboxPage => ({
  items, unreadCount, throughId, nextCursor: null, total: items.length,
});

let shell: FakeBridgeControl;
beforeEach(() => {
  shell = installFakeBridge();
});
afterEach(() => {
  removeFakeBridge();
  vi.useRealTimers();
});

function Inbox(props: { account: string | null; open?: boolean; pollMs?: number; onSignIn?: () => void }) {
  return (
    <NotificationPopover account={props.account} open={props.open ?? true} setOpen={() => {}} onOpen={() => {}}
      onSignIn={props.onSignIn ?? (() => {})} pollMs={props.pollMs} />
  );
}

describe("notification inbox", () => {
  it("without a verified account it asks to sign in and makes no request", async () => {
    const onSignIn = vi.fn();
    render(<Inbox account={null} onSignIn={onSignIn} />);
    expect(screen.getByText("Sign in to submit feedback and view messages.")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Sign in" }));
    expect(onSignIn).toHaveBeenCalled();
    expect(shell.callsOf("support_inbox")).toHaveLength(0);
  });

  it("lists items with their texts and marks one read", async () => {
    shell.handle("support_inbox", page([
      item(43, "", { templateKey: "feedback_status", templateData: { status: "escalated" } }),
      item(42, "", { templateKey: "feedback_reply" }),
      item(41, "2026-12-01T10:00:00Z"),
    ], 2, 43));
    shell.handle("support_mark_read", { unreadCount: 1 });
    render(<Inbox account="alice@example.test" />);
    expect(await screen.findByText(/ escalated$/)).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Messages (2)" })).toBeInTheDocument();
    expect(screen.getByText("Title 41")).toBeInTheDocument();
    expect(screen.getAllByText("Unread")).toHaveLength(2);
    const time = document.querySelector("time")!;
    expect(time.getAttribute("dateTime")).toBe("2026-12-01T09:30:00.000Z");
    await userEvent.click(screen.getByText(/ escalated$/));
    await waitFor(() => expect(screen.getByRole("button", { name: "Messages (1)" })).toBeInTheDocument());
    expect(shell.callsOf("support_mark_read")[0]!.args).toEqual({ id: 43 });
  });

  it("marking all leaves newer items beyond throughId unread and counts them", async () => {
    // The page lists an item above throughId that arrived after the platform's count.
    const pages = [page([item(46), item(45), item(44)], 3, 45), page([item(46), item(45, "x"), item(44, "x")], 1, 46)];
    shell.handle("support_inbox", () => pages.shift() ?? page([item(46), item(45, "x"), item(44, "x")], 1, 46));
    shell.handle("support_mark_all_read", { updated: 2, unreadCount: 1 });
    render(<Inbox account="alice@example.test" />);
    await screen.findByText("Title 46");
    await userEvent.click(screen.getByRole("button", { name: "Mark all as read" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Messages (1)" })).toBeInTheDocument());
    expect(shell.callsOf("support_mark_all_read")[0]!.args).toEqual({ throughId: 45 });
    expect(screen.getAllByText("Unread")).toHaveLength(1);
  });

  it("polls while visible and online, and not while hidden", async () => {
    shell.handle("support_inbox", page([], 0, 0));
    render(<Inbox account="alice@example.test" open={false} pollMs={50} />);
    await waitFor(() => expect(shell.callsOf("support_inbox").length).toBeGreaterThanOrEqual(2));
    const hidden = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    const before = shell.callsOf("support_inbox").length;
    await new Promise((r) => setTimeout(r, 200));
    expect(shell.callsOf("support_inbox").length).toBe(before);
    hidden.mockReturnValue("visible");
    act(() => document.dispatchEvent(new Event("visibilitychange")));
    await waitFor(() => expect(shell.callsOf("support_inbox").length).toBeGreaterThan(before));
  });

  it("a refresh in flight when an item is marked read does not undo the mark", async () => {
    shell.handle("support_inbox", page([item(2), item(1)], 2, 2));
    shell.handle("support_mark_read", { unreadCount: 1 });
    render(<Inbox account="alice@example.test" />);
    await screen.findByText("Title 2");
    await waitFor(() => expect(screen.getByRole("list")).toHaveAttribute("aria-busy", "false"));
    const slow = shell.defer("support_inbox");
    act(() => window.dispatchEvent(new Event("focus")));
    await userEvent.click(screen.getByText("Title 2"));
    await waitFor(() => expect(screen.getByRole("button", { name: "Messages (1)" })).toBeInTheDocument());
    (await slow).resolve(page([item(2), item(1)], 2, 2));
    await new Promise((r) => setTimeout(r, 50));
    expect(screen.getByRole("button", { name: "Messages (1)" })).toBeInTheDocument();
  });

  it("offline, the inbox says so rather than that there are no messages, and loads once back online", async () => {
    const online = vi.spyOn(navigator, "onLine", "get").mockReturnValue(false);
    shell.handle("support_inbox", page([item(1)], 1, 1));
    render(<Inbox account="alice@example.test" />);
    expect(await screen.findByText("You are offline. Messages load again once the connection is back.")).toBeInTheDocument();
    expect(screen.queryByText(/No messages/)).toBeNull();
    expect(shell.callsOf("support_inbox")).toHaveLength(0);
    online.mockReturnValue(true);
    act(() => window.dispatchEvent(new Event("online")));
    expect(await screen.findByText("Title 1")).toBeInTheDocument();
    online.mockRestore();
  });

  it("an inbox failure shows its key with a retry", async () => {
    shell.handle("support_inbox", { reject: "network_error" });
    render(<Inbox account="alice@example.test" />);
    expect(await screen.findByRole("alert")).toHaveTextContent("The request could not be completed");
    shell.handle("support_inbox", page([item(1)], 1, 1));
    await userEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(await screen.findByText("Title 1")).toBeInTheDocument();
  });
});
