import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { TOWER_CLIENT, useFakeClientWorld } from "./support/fakeClientWorld";
import { LOCALES, THEMES, waitForLook, type FixturePage, type Theme } from "./support/fixture";
import { focusRingFindings } from "./support/visualChecks";

// The frame's pages against the real Plot service, reached through the UI, in both themes
// and the three locales: the diagnostics dashboard with two CAD clients (one with a crafted
// name), the home page, the CAD bridge popover, the About dialog and a danger-free Escape.
const FILE = "visual-frame";
const CRAFTED = "<img src=x onerror=alert(1)>";

describe("frame pages", () => {
  const world = useFakeClientWorld(FILE, [
    TOWER_CLIENT,
    {
      clientId: "cad-crafted", clientName: CRAFTED, cadVersion: "", processName: "acad", processId: 5151,
      documentReady: false, activeDocumentName: "", activeDocumentPath: "",
    },
  ]);

  // Every test starts from empty storage (the pages share one browser context); the workflow
  // chooser is marked as chosen unless the test is about it.
  async function openFixturePage(locale: string, theme: Theme, { chooserDone = true } = {}): Promise<FixturePage> {
    world.fx.handlers.set("get_boot_preferences", () => ({ locale, hasStoredLocale: true, canMigrateFromSqlite: false }));
    world.fx.handlers.set("save_boot_locale", () => null);
    const fixturePage = await world.fx.openPage("main", { offerOnboarding: !chooserDone });
    const { page } = fixturePage;
    await page.evaluate((done) => {
      localStorage.clear();
      if (done) localStorage.setItem("draftory_onboarding_completed", "true");
    }, chooserDone);
    await page.reload();
    await page.emulateMedia({ colorScheme: theme, reducedMotion: "reduce" });
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.locator("#startup-overlay").waitFor({ state: "detached" });
    await page.locator('[data-client-id="cad-crafted"]').waitFor();
    await page.locator('[data-client-id="cad-tower"][data-document-ready="true"]').waitFor();
    await waitForLook(page, locale, theme);
    return fixturePage;
  }
  const open = async (locale: string, theme: Theme, options = {}): Promise<Page> =>
    (await openFixturePage(locale, theme, options)).page;

  for (const locale of LOCALES) {
    for (const theme of THEMES) {
      it(`diagnostics, home, CAD bridge and About in ${locale}, ${theme}`, async () => {
        const page = await open(locale, theme);
        const shot = (screen: string, state: string) => world.fx.screenshot(page, screen, `${state}-${theme}-${locale}`);

        // The crafted client name is plain text: no image element, no dialog.
        expect(await page.locator("#diagnostics-dashboard img[src='x']").count()).toBe(0);
        expect(await page.locator('[data-client-id="cad-crafted"]').textContent()).toContain(CRAFTED);
        await expect.poll(() => page.getByTestId("cad-client-count").textContent()).toBe("2");
        await shot("diagnostics", "two-clients");

        // A client without a drawing is not entered; the ready one is.
        await page.locator('[data-client-id="cad-crafted"]').click();
        await page.locator("#diagnostics-dashboard [role=status]").waitFor();
        await page.locator('[data-client-id="cad-tower"]').click();
        await page.locator('[data-view="main"]').waitFor();
        await page.locator("#client-console-title").waitFor();
        await shot("home", "no-recents");

        // The CAD bridge popover lists the usable client; Escape closes it.
        await page.locator("#sidebar-dock button[aria-label*='PID 4242']").click();
        const popover = page.getByRole("dialog", { name: /desktop bridge|桌面桥接|桌面橋接|AutoCAD/ });
        await popover.waitFor();
        expect(await popover.textContent()).toContain(world.fx.plot!.descriptor.origin);
        await shot("cad-bridge", "open");
        await page.keyboard.press("Escape");
        await popover.waitFor({ state: "detached" });

        // A page visit is remembered on the home page.
        await page.locator("#sidebar-dock button").nth(4).click();
        await page.locator("#sidebar-dock button").nth(1).click();
        await page.locator("#client-console-title").waitFor();
        await shot("home", "one-recent");
        // Every control the keyboard reaches on the title bar, the sidebar and the home page shows its ring.
        expect.soft(await focusRingFindings(page, 16), "focus rings on the home page").toEqual([]);

        // The About dialog takes the focus and gives it back on Escape.
        const about = page.locator("#sidebar-dock button").last();
        await about.click();
        await page.locator("#about-modal-title").waitFor();
        await expect.poll(() => page.evaluate(() => document.activeElement?.closest("[role=dialog]") !== null)).toBe(true);
        // Opacity still fades under reduced motion; shoot the settled panel.
        await page.waitForTimeout(400);
        await shot("about", "open");
        await page.keyboard.press("Escape");
        await page.locator("#about-modal-title").waitFor({ state: "detached" });
      });
    }
  }

  for (const locale of LOCALES) {
    for (const theme of THEMES) {
      it(`onboarding, dock and command bar in ${locale}, ${theme}`, async () => {
        const page = await open(locale, theme, { chooserDone: false });
        const shot = (screen: string, state: string) => world.fx.screenshot(page, screen, `${state}-${theme}-${locale}`);
        await page.locator('[data-client-id="cad-tower"]').click();
        await page.locator('[data-view="main"]').waitFor();

        // The chooser offers itself on the first home entry and keeps the focus inside.
        const chooser = page.getByRole("dialog").filter({ has: page.locator("[data-card]") });
        await chooser.waitFor();
        await page.waitForTimeout(400);
        await shot("home", "onboarding");
        await page.locator('[data-card="sheetset"]').click();
        for (let i = 0; i < 7; i++) await page.keyboard.press("Tab");
        expect(await page.evaluate(() => document.activeElement?.closest("[role=dialog]") !== null)).toBe(true);
        await shot("home", "onboarding-selected");
        await page.keyboard.press("Escape");
        await chooser.waitFor({ state: "detached" });
        // Closed with a card chosen: it only hides, the home page stays.
        await page.locator("#client-console-title").waitFor();

        // The dock opens from its pill; its buttons change the page.
        await page.locator('[data-collapsed="true"] button').click();
        const toolbar = page.getByRole("toolbar");
        await toolbar.waitFor();
        await toolbar.getByRole("button").first().hover();
        await shot("home", "dock-open");

        // The command bar filters as typed; Escape closes it and the focus goes back.
        await page.keyboard.press("Control+k");
        const search = page.getByRole("combobox").filter({ has: page.locator("xpath=self::input") });
        await search.waitFor();
        await page.keyboard.type("PDF");
        await expect.poll(() => page.getByRole("option").count()).toBe(1);
        await page.waitForTimeout(300);
        await shot("home", "command-bar-filtered");
        await page.keyboard.press("Enter");
        await page.locator('[data-page="history"]').waitFor();
      });
    }
  }

  it("Escape closes the topmost layer first, then each one below it", async () => {
    const page = await open("en-US", "light");
    await page.locator('[data-client-id="cad-tower"]').click();
    await page.locator("#client-console-title").waitFor();
    const bar = page.getByPlaceholder("Search shortcuts or type commands...");
    const barFocused = () => expect.poll(() => bar.evaluate((el) => el === document.activeElement)).toBe(true);

    // The command bar over the About dialog: the bar goes first, the focus back into About.
    await page.locator("#sidebar-dock button").last().click();
    await page.locator("#about-modal-title").waitFor();
    await page.keyboard.press("Control+k");
    await barFocused();
    await page.keyboard.press("Escape");
    await bar.waitFor({ state: "detached" });
    expect(await page.locator("#about-modal-title").count()).toBe(1);
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.closest("[role=dialog]")?.getAttribute("aria-labelledby")))
      .toBe("about-modal-title");
    await page.keyboard.press("Escape");
    await page.locator("#about-modal-title").waitFor({ state: "detached" });

    // The command bar over the CAD popover: again the bar first, then the popover.
    await page.locator("#sidebar-dock button[aria-label*='PID 4242']").click();
    const popover = page.getByRole("dialog", { name: /desktop bridge|AutoCAD/ });
    await popover.waitFor();
    await page.keyboard.press("Control+k");
    await barFocused();
    await page.keyboard.press("Escape");
    await bar.waitFor({ state: "detached" });
    expect(await popover.count()).toBe(1);
    await page.keyboard.press("Escape");
    await popover.waitFor({ state: "detached" });
  });

  it("the title bar's controls call the window and never start a drag", async () => {
    const { page, calls } = await openFixturePage("en-US", "light");
    await page.locator('[data-client-id="cad-tower"][data-document-ready="true"]').click();
    await page.locator('[data-view="main"]').waitFor();
    const bar = page.locator("#main-application-window > header");
    for (const name of ["Minimize", "Maximize", "Pin Window on Top"]) await bar.getByRole("button", { name }).click();
    const cmds = (await calls()).map((c) => c.cmd);
    expect(cmds).toContain("plugin:window|minimize");
    expect(cmds).toContain("plugin:window|toggle_maximize");
    expect(cmds).toContain("plugin:window|set_always_on_top");
    expect(cmds).not.toContain("plugin:window|start_dragging");
    await bar.dblclick({ position: { x: 400, y: 20 } });
    await expect.poll(async () => (await calls()).filter((c) => c.cmd === "plugin:window|toggle_maximize").length).toBe(2);
  });
});
