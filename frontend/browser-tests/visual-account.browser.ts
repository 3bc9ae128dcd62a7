import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { SIGNED_OUT, signedInCarol } from "./support/accounts";
import { TOWER_CLIENT, useFakeClientWorld } from "./support/fakeClientWorld";
import { LOCALES, THEMES, type Theme } from "./support/fixture";

// The account screens in both themes and the three locales, reached through the UI: the
// popover signed out, the sign-in dialog waiting for the browser, and the popover signed in
// (with a session-only sign-in and a large sheet count in the locale's number format).
const FILE = "visual-account";

const SIGNED_IN = signedInCarol(false);

describe("account screens", () => {
  const world = useFakeClientWorld(FILE);

  async function open(locale: string, theme: Theme, snapshot: object): Promise<Page> {
    world.fx.handlers.set("auth_status", () => snapshot);
    world.fx.handlers.set("auth_take_pending_callback", () => null);
    world.fx.handlers.set("auth_start_browser_login", () => ({ attemptId: "attempt-1", expiresInSeconds: 600 }));
    world.fx.handlers.set("auth_cancel_browser_login", () => null);
    return world.fx.openMain({ locale, theme, client: TOWER_CLIENT.clientId });
  }

  for (const locale of LOCALES) {
    for (const theme of THEMES) {
      it(`popover signed out and in, and the waiting sign-in dialog, in ${locale}, ${theme}`, async () => {
        let page = await open(locale, theme, SIGNED_OUT);
        const shot = (screen: string, state: string) => world.fx.screenshot(page, screen, `${state}-${theme}-${locale}`);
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

        page = await open(locale, theme, SIGNED_IN);
        await expect.poll(() => page.locator("#sidebar-dock button").first().getAttribute("aria-label")).toContain("carol@example.test");
        await page.locator("#sidebar-dock button").first().click();
        await popover.waitFor().catch(() => undefined);
        const shown = page.locator('[role="region"][data-dropdown-root]');
        await shown.waitFor();
        expect(await shown.textContent()).toContain("12");
        await world.fx.screenshot(page, "popover", `signed-in-${theme}-${locale}`);
      });
    }
  }
});
