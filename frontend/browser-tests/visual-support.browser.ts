import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { signedInCarol } from "./support/accounts";
import { TOWER_CLIENT, useFakeClientWorld } from "./support/fakeClientWorld";
import { LOCALES, THEMES, type Theme } from "./support/fixture";

// The help panel (articles, an opened answer, the feedback tab) and the inbox of the main
// window, in both themes and the three locales.
const FILE = "visual-support";

const SIGNED_IN = signedInCarol(true);
const ATTACHMENTS = [
  { id: "att-1", fileName: "tower-A1-publish.log", size: 184_320, mimeType: "text/plain" },
  { id: "att-2", fileName: "sheet 3 plot preview.png", size: 2_411_724, mimeType: "image/png" },
];
const INBOX = {
  items: [
    { id: 43, readAt: "", createdAt: "2026-12-15 16:20:00", templateKey: "feedback_reply", templateData: { threadId: "thr_1" }, title: "Support replied to your feedback", body: "We found the cause of the A1 export failure; a fix ships in 1.0.35." },
    { id: 42, readAt: "", createdAt: "2026-12-14 09:05:00", templateKey: "feedback_status", templateData: { threadId: "thr_1", status: "waiting_for_user" }, title: "Your feedback needs an answer", body: "Please send the drawing that fails." },
    { id: 41, readAt: "2026-12-10 08:00:00", createdAt: "2026-12-09 11:00:00", templateKey: "", templateData: {}, title: "Welcome to Draftory Pelvar", body: "Publish every frame of a drawing in one go." },
  ],
  unreadCount: 2,
  throughId: 43,
  nextCursor: null,
  total: 3,
};
const FEEDBACK_TITLE: Record<(typeof LOCALES)[number], string> = {
  "en-US": "A1 export stops at sheet 3",
  "zh-CN": "A1 导出在第 3 张停止",
  "zh-TW": "A1 匯出在第 3 張停止",
};
const FEEDBACK_BODY: Record<(typeof LOCALES)[number], string> = {
  "en-US": "Publishing the tower set stops at the third sheet. The log and a preview are attached.",
  "zh-CN": "发布塔楼图集时在第三张停止。已附上日志和预览。",
  "zh-TW": "發佈塔樓圖集時在第三張停止。已附上記錄與預覽。",
};

describe("support panels", () => {
  const world = useFakeClientWorld(FILE);

  const open = (locale: string, theme: Theme): Promise<Page> => world.fx.openMain({ locale, theme, client: TOWER_CLIENT.clientId });

  /** The shell's account and support answers for a signed-in user with a filled inbox. */
  function signedInShell() {
    world.fx.handlers.set("auth_status", () => SIGNED_IN);
    world.fx.handlers.set("auth_take_pending_callback", () => null);
    world.fx.handlers.set("support_pick_files", () => ATTACHMENTS);
    world.fx.handlers.set("support_inbox", () => INBOX);
  }

  for (const locale of LOCALES) {
    for (const theme of THEMES) {
      it(`the feedback form filled and the inbox, signed in, in ${locale}, ${theme}`, async () => {
        signedInShell();
        const page = await open(locale, theme);
        const shot = (screen: string, state: string) => world.fx.screenshot(page, screen, `${state}-${theme}-${locale}`);
        const dock = page.locator("#sidebar-dock");
        await dock.locator("[data-status=verified]").waitFor();

        await dock.locator("button[aria-expanded] + button").click();
        const help = page.locator("section[role=dialog]").filter({ has: page.getByRole("tablist") });
        await help.getByRole("tab").nth(1).click();
        const form = help.locator("form");
        await form.locator("button[aria-pressed]").first().click();
        await form.locator("input[type=email]").fill("carol.site@example.test");
        await form.locator("label").nth(1).locator("input").fill(FEEDBACK_TITLE[locale]);
        await form.locator("textarea").fill(FEEDBACK_BODY[locale]);
        await form.getByRole("button", { name: /Choose files|选择文件|選擇檔案/ }).click();
        await expect.poll(() => form.locator("li").count()).toBe(ATTACHMENTS.length);
        await form.locator("button[type=submit]").scrollIntoViewIfNeeded();
        await page.mouse.move(600, 600);
        await shot("feedback", "filled-signed-in");
        await page.keyboard.press("Escape");
        await help.waitFor({ state: "detached" });

        // Behind the test's private network the browser calls itself offline, and the inbox
        // waits for the network; this machine is taken as online.
        await page.evaluate(() => Object.defineProperty(Navigator.prototype, "onLine", { configurable: true, get: () => true }));
        await dock.locator("button[aria-expanded][aria-label*='(']").click();
        const inbox = page.locator("section[role=dialog]").last();
        await expect.poll(() => inbox.locator("li > button").count()).toBe(INBOX.items.length);
        expect(await inbox.locator("li > button[data-unread]").count()).toBe(2);
        await shot("inbox", "signed-in");
        await page.keyboard.press("Escape");
        await inbox.waitFor({ state: "detached" });
      });

      it(`help articles, feedback and inbox in ${locale}, ${theme}`, async () => {
        const page = await open(locale, theme);
        const shot = (screen: string, state: string) => world.fx.screenshot(page, screen, `${state}-${theme}-${locale}`);
        const dock = page.locator("#sidebar-dock");

        // The help button follows the inbox bell.
        await dock.locator("button[aria-expanded] + button").click();
        const help = page.locator("section[role=dialog]").filter({ has: page.getByRole("tablist") });
        await help.waitFor();
        await help.locator("button[aria-expanded]").first().click();
        await help.locator("p").first().waitFor();
        await shot("help", "article-open");

        await help.getByRole("searchbox").fill("ctb");
        expect(await help.locator("button[aria-expanded]").count()).toBe(1);
        await shot("help", "search-ctb");

        await help.getByRole("tab").nth(1).click();
        await help.getByRole("button").filter({ hasText: /Sign in|登录|登入/ }).waitFor();
        await shot("help", "feedback-signed-out");
        await page.keyboard.press("Escape");
        await help.waitFor({ state: "detached" });

        await dock.locator("button[aria-expanded]").click();
        const inbox = page.locator("section[role=dialog]").last();
        await inbox.waitFor();
        await shot("inbox", "signed-out");
        await page.keyboard.press("Escape");
        await inbox.waitFor({ state: "detached" });
      });
    }
  }
});
