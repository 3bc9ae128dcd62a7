import { describe, expect, it } from "vitest";

import { markedAllRead, markedRead, notificationText, parsePlatformTime, type InboxItem, type InboxPage } from "./notifications";

const item = (id: number, readAt = "", over: Partial<InboxItem> = {}): InboxItem => ({
  id, readAt, createdAt: "2026-12-01 09:30:00", templateKey: "", templateData: {}, title: `t${id}`, body: `b${id}`, ...over,
});
const page = (items: InboxItem[], unreadCount: number, throughId: number): InboxPage => ({
  items, unreadCount, throughId, nextCursor: null, total: items.length,
});
const NOW = "2026-12-16T08:00:00.000Z";

describe("read counts", () => {
  it.each<[string, InboxPage, number, number, number[]]>([
    ["an unread item", page([item(3), item(2), item(1, "x")], 2, 3), 2, 1, [3]],
    ["an item already read changes nothing", page([item(3), item(1, "x")], 1, 3), 1, 1, [3]],
    ["never below zero", page([item(2)], 0, 2), 2, 0, []],
    ["an unknown id changes nothing", page([item(2)], 1, 2), 9, 1, [2]],
  ])("one: %s", (_what, before, id, count, unreadIds) => {
    const after = markedRead(before, id, NOW);
    expect(after.unreadCount).toBe(count);
    expect(after.items.filter((i) => !i.readAt).map((i) => i.id)).toEqual(unreadIds);
  });

  it.each<[string, InboxPage, number, number, number, number[]]>([
    ["all of the page", page([item(3), item(2), item(1)], 3, 3), 3, 3, 0, []],
    ["newer items beyond throughId stay unread", page([item(5), item(4), item(3), item(2)], 4, 3), 3, 4, 2, [5, 4]],
    ["notifications that arrived during the call count", page([item(3), item(2)], 5, 3), 3, 2, 3, []],
    ["the larger of the two", page([item(6), item(3)], 3, 3), 3, 2, 1, [6]],
  ])("all: %s", (_what, before, through, countAtCall, count, unreadIds) => {
    const after = markedAllRead(before, through, countAtCall, NOW);
    expect(after.unreadCount).toBe(count);
    expect(after.items.filter((i) => !i.readAt).map((i) => i.id)).toEqual(unreadIds);
  });
});

describe("notificationText", () => {
  const t = (key: string) => `[${key}]`;
  it.each<[string, Partial<InboxItem>, string, string]>([
    ["a reply", { templateKey: "feedback_reply" }, "[support.feedbackUpdatedTitle]", "[support.feedbackUpdatedBody]"],
    ["a known status", { templateKey: "feedback_status", templateData: { status: "waiting_for_user" } },
      "[support.statusUpdatedTitle]", "[support.statusUpdatedBody] [support.statuses.waiting_for_user]"],
    ["an unknown status as it is", { templateKey: "feedback_status", templateData: { status: "escalated" } },
      "[support.statusUpdatedTitle]", "[support.statusUpdatedBody] escalated"],
    ["a status that is no text adds nothing", { templateKey: "feedback_status", templateData: { status: 3 } },
      "[support.statusUpdatedTitle]", "[support.statusUpdatedBody]"],
    ["a plain item", {}, "t7", "b7"],
  ])("%s", (_what, over, title, body) => {
    expect(notificationText(item(7, "", over), t)).toEqual({ title, body });
  });
});

describe("parsePlatformTime", () => {
  it.each<[string, string | null]>([
    ["2026-12-01 09:30:00", "2026-12-01T09:30:00.000Z"],
    ["2026-12-01 09:30:00.250", "2026-12-01T09:30:00.250Z"],
    ["2026-12-02T10:00:00Z", "2026-12-02T10:00:00.000Z"],
    ["2026-12-02T18:00:00+08:00", "2026-12-02T10:00:00.000Z"],
    ["yesterday", null],
  ])("%s", (text, iso) => {
    expect(parsePlatformTime(text)?.toISOString() ?? null).toBe(iso);
  });
});
