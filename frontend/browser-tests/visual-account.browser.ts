import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";

import { connectFakeCadPlugin, type FakeCadPlugin } from "./support/fakeCadPlugin";
import { startFixture, type BrowserFixture } from "./support/fixture";

// The account screens in both themes and the three locales, reached through the UI: the
// popover signed out, the sign-in dialog waiting for the browser, and the popover signed in
// (with a session-only sign-in and a large sheet count in the locale's number format).
const FILE = "visual-account";
const LOCALES = ["en-US", "zh-CN", "zh-TW"] as const;
const THEMES = ["light", "dark"] as const;

const signedIn = {
  authenticated: true,
  email: "carol@example.test",
  accountId: "acc_carol",
  displayName: "陈卡罗 Carol",
  stats: { totalPrintedSheets: 12345 },
  credentialPersistence: "memory",
  persistentLoginAvailable: false,
};
const signedOut = { ...signedIn, authenticated: false, email: null, accountId: null, displayName: null, stats: { totalPrintedSheets: 0 } };

describe("account screens", () => {
  let fx: BrowserFixture;
  let failed = false;
  let client: FakeCadPlugin;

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

  async function open(locale: string, theme: "light" | "dark", snapshot: object): Promise<Page> {
    fx.handlers.set("get_boot_preferences", () => ({ locale, hasStoredLocale: true, canMigrateFromSqlite: false }));
    fx.handlers.set("save_boot_locale", () => null);
    fx.handlers.set("auth_status", () => snapshot);
    fx.handlers.set("auth_take_pending_callback", () => null);
    fx.handlers.set("auth_start_browser_login", () => ({ attemptId: "attempt-1", expiresInSeconds: 600 }));
    fx.handlers.set("auth_cancel_browser_login", () => null);
    const { page } = await fx.openPage("main");
    await page.emulateMedia({ colorScheme: theme, reducedMotion: "reduce" });
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.locator("#startup-overlay").waitFor({ state: "detached" });
    await page.locator('[data-client-id="cad-tower"][data-document-ready="true"]').click();
    await page.locator('[data-view="main"]').waitFor();
    await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe(locale);
    return page;
  }

  for (const locale of LOCALES) {
    for (const theme of THEMES) {
      it(`popover signed out and in, and the waiting sign-in dialog, in ${locale}, ${theme}`, async () => {
        let page = await open(locale, theme, signedOut);
        const shot = (screen: string, state: string) => fx.screenshot(page, screen, `${state}-${theme}-${locale}`);
        const account = page.locator("#sidebar-dock button").first();
        await account.click();
        const popover = page.locator('[role="region"][data-dropdown-root]');
        await popover.waitFor();
        await shot("popover", "signed-out");

        await popover.locator("button").click();
        await page.locator("#login-blocker-title").waitFor();
        await page.locator('[role="status"]').waitFor();
        await page.waitForTimeout(400);
        await shot("sign-in", "waiting");
        await page.close();

        page = await open(locale, theme, signedIn);
        await expect.poll(() => page.locator("#sidebar-dock button").first().getAttribute("aria-label")).toContain("carol@example.test");
        await page.locator("#sidebar-dock button").first().click();
        await popover.waitFor().catch(() => undefined);
        const shown = page.locator('[role="region"][data-dropdown-root]');
        await shown.waitFor();
        expect(await shown.textContent()).toContain("12");
        await fx.screenshot(page, "popover", `signed-in-${theme}-${locale}`);
      });
    }
  }
});
