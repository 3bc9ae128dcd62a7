/** The inbox page as the platform sends it, and what the panel shows of an item. */
export interface InboxItem {
  id: number;
  readAt: string;
  createdAt: string;
  templateKey: string;
  templateData: Record<string, unknown>;
  title: string;
  body: string;
}

export interface InboxPage {
  items: InboxItem[];
  unreadCount: number;
  throughId: number;
  nextCursor: string | null;
  total: number;
}

export const EMPTY_INBOX: InboxPage = { items: [], unreadCount: 0, throughId: 0, nextCursor: null, total: 0 };

const STATUSES = ["open", "waiting_for_support", "waiting_for_user", "resolved", "closed"];

/** Title and body of an item; `t` reads message keys. */
export function notificationText(item: InboxItem, t: (key: string) => string): { title: string; body: string } {
  if (item.templateKey === "feedback_reply") {
    return { title: t("support.feedbackUpdatedTitle"), body: t("support.feedbackUpdatedBody") };
  }
  if (item.templateKey === "feedback_status") {
    const status = item.templateData?.status;
    let suffix = "";
    if (typeof status === "string") suffix = " " + (STATUSES.includes(status) ? t(`support.statuses.${status}`) : status);
    return { title: t("support.statusUpdatedTitle"), body: t("support.statusUpdatedBody") + suffix };
  }
  return { title: item.title, body: item.body };
}

const ZONELESS = /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}(\.\d+)?$/;

/** A platform time: "date time" without a zone means UTC; anything else as it is. */
export function parsePlatformTime(text: string): Date | null {
  const date = new Date(ZONELESS.test(text) ? text.replace(" ", "T") + "Z" : text);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** One item marked read: the count drops by one (never below 0) when it was unread. */
export function markedRead(page: InboxPage, id: number, now: string): InboxPage {
  const item = page.items.find((i) => i.id === id);
  if (!item || item.readAt) return page;
  return {
    ...page,
    unreadCount: Math.max(0, page.unreadCount - 1),
    items: page.items.map((i) => (i.id === id ? { ...i, readAt: now } : i)),
  };
}

/**
 * Everything up to `throughId` marked read. Items above it stay unread, and the count is
 * the larger of their number and what arrived meanwhile (the old count less the count at
 * the time of the call).
 */
export function markedAllRead(page: InboxPage, throughId: number, countAtCall: number, now: string): InboxPage {
  const items = page.items.map((i) => (i.id <= throughId && !i.readAt ? { ...i, readAt: now } : i));
  const newer = items.filter((i) => i.id > throughId && !i.readAt).length;
  return { ...page, items, unreadCount: Math.max(newer, page.unreadCount - countAtCall) };
}
