import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";

import { connectFakeCadPlugin, type FakeCadPlugin } from "./support/fakeCadPlugin";
import { startFixture, type BrowserFixture } from "./support/fixture";

// The help panel (articles, an opened answer, the feedback tab) and the inbox of the main
// window, in both themes and the three locales.
const FILE = "visual-support";
const LOCALES = ["en-US", "zh-CN", "zh-TW"] as const;
const THEMES = ["light", "dark"] as const;

describe("support panels", () => {
  let fx: BrowserFixture;
  let failed = false;
  let client: FakeCadPlugin | null = null;

  beforeAll(async () => {
    fx = await startFixture(FILE);
    const d = fx.plot!.descriptor;
    client = await connectFakeCadPlugin(d.origin, d.instanceId, {
      clientId: "cad-tower", clientName: "AutoCAD 2026", cadVersion: "AutoCAD", processName: "acad", processId: 4242,
      documentReady: true, activeDocumentName: "tower.dwg", activeDocumentPath: "/jobs/tower.dwg",
    });
  });
  afterEach(async (ctx) => {
    if (ctx.task.result?.state === "fail") {
      failed = true;
      await fx.saveFailure(ctx.task.name.replace(/\W+/g, "-"));
    }
    fx.handlers.clear();
    for (const p of fx.browser.context.pages()) await p.close();
  });
  afterAll(async () => {
    client?.close();
    await fx?.teardown(failed);
  });

  async function open(locale: string, theme: "light" | "dark"): Promise<Page> {
    fx.handlers.set("get_boot_preferences", () => ({ locale, hasStoredLocale: true, canMigrateFromSqlite: false }));
    fx.handlers.set("save_boot_locale", () => null);
    const { page } = await fx.openPage("main");
    await page.emulateMedia({ colorScheme: theme, reducedMotion: "reduce" });
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.locator("#startup-overlay").waitFor({ state: "detached" });
    await page.locator('[data-client-id="cad-tower"][data-document-ready="true"]').click();
    await page.locator('[data-view="main"]').waitFor();
    await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe(locale);
    if (theme === "dark") await page.locator("html.dark").waitFor();
    else await page.locator("html:not(.dark)").waitFor();
    return page;
  }

  for (const locale of LOCALES) {
    for (const theme of THEMES) {
      it(`help articles, feedback and inbox in ${locale}, ${theme}`, async () => {
        const page = await open(locale, theme);
        const shot = (screen: string, state: string) => fx.screenshot(page, screen, `${state}-${theme}-${locale}`);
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
