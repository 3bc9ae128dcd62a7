import type { Page } from "playwright-core";
import { beforeEach, describe, expect, it } from "vitest";

import { LOCALES, THEMES, type FixturePage } from "./support/fixture";
import { useWorld } from "./support/world";

// The updater window's steps and the main window's update notice in the production build,
// in both themes and the three locales.
const build = { version: "1.0.34", builtAt: "2026-11-03T08:34:25Z", updateBaseUrl: "https://updates.example", target: "darwin", arch: "aarch64" };
const summary = {
  currentVersion: "1.0.34",
  remoteVersion: "1.0.35",
  notes: "Faster sheet-set publishing and clearer paper matching.",
  publishedAt: "2026-11-20T10:00:00Z",
  target: "darwin-aarch64",
  updateBaseUrl: "https://updates.example",
};

describe("updates in chromium", () => {
  const world = useWorld("updater");
  let rid = 0;
  let pendingDownload: ((error: string) => void) | null = null;

  // The shell's update answers; the world drops every answer after a test.
  beforeEach(() => {
    const { handlers } = world.fx;
    handlers.set("get_build_info", () => build);
    handlers.set("update_get_summary", () => summary);
    handlers.set("update_check", () => ({ rid: ++rid, currentVersion: "1.0.34", version: "1.0.35", date: summary.publishedAt, body: null, rawJson: {} }));
    // A running download ends as the shell's does: cancelled once cancellation is asked for.
    handlers.set("update_cancel_download", () => {
      pendingDownload?.("Update download was cancelled");
      pendingDownload = null;
      return null;
    });
    handlers.set("update_download_cancelable", () => new Promise((_, reject) => (pendingDownload = reject)));
  });

  async function open(label: "main" | "updater", locale: string, theme: string): Promise<FixturePage> {
    world.fx.handlers.set("get_boot_preferences", () => ({ locale, hasStoredLocale: true, canMigrateFromSqlite: false }));
    const p = await world.fx.openPage(label);
    if (label === "updater") await p.page.setViewportSize({ width: 440, height: 460 });
    // Stored before the page's own scripts run, so a theme the first load is still writing
    // back cannot win over it.
    await p.page.addInitScript((t) => localStorage.setItem("draftory_ui_theme", t), theme);
    await p.page.reload();
    await p.page.locator(theme === "dark" ? "html.dark" : "html:not(.dark)").waitFor();
    return p;
  }

  const phaseOf = (page: Page) => page.locator("#updater-window").getAttribute("data-phase");

  for (const theme of THEMES) {
    for (const locale of LOCALES) {
      it(`the updater window walks its steps (${theme}, ${locale})`, async () => {
        const w = await open("updater", locale, theme);
        await w.page.locator('#updater-window[data-phase="idle"]').waitFor();
        await world.fx.screenshot(w.page, `window-${theme}-${locale}`, "1-idle");
        await w.emit("pelvar://focus", { focused: true });
        await w.page.locator('#updater-window[data-phase="available"]').waitFor();
        await world.fx.screenshot(w.page, `window-${theme}-${locale}`, "2-available");

        await w.page.getByTestId("updater-main-action").click();
        await w.page.locator('#updater-window[data-phase="downloading"]').waitFor();
        const channel = await w.page.evaluate(() => {
          const fake = (window as unknown as { __PELVAR_FAKE__: { callsOf(c: string): Array<{ args: { onEvent: { id: number } } }> } }).__PELVAR_FAKE__;
          return fake.callsOf("update_download_cancelable")[0]!.args.onEvent.id;
        });
        await w.page.evaluate((id) => {
          const fake = (window as unknown as { __PELVAR_FAKE__: { sendToChannel(id: number, m: unknown): void } }).__PELVAR_FAKE__;
          fake.sendToChannel(id, { event: "Started", data: { contentLength: 48_500_000 } });
          fake.sendToChannel(id, { event: "Progress", data: { chunkLength: 18_200_000 } });
        }, channel);
        await w.page.getByRole("progressbar").waitFor();
        expect(await w.page.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("38");
        await world.fx.screenshot(w.page, `window-${theme}-${locale}`, "3-downloading");

        // Cancelling returns to the offer.
        await w.page.getByTestId("updater-main-action").click();
        await expect.poll(() => phaseOf(w.page)).toBe("available");
        await w.page.close();
      });
    }
  }

  for (const theme of THEMES) {
    for (const locale of LOCALES) {
      it(`the confirmation and an install refusal (${theme}, ${locale})`, async () => {
        world.fx.handlers.set("update_download_cancelable", () => null);
        world.fx.handlers.set("update_prepare_install", () => {
          throw "UPDATE_FROM_DMG";
        });
        const w = await open("updater", locale, theme);
        await w.emit("pelvar://focus", { focused: true });
        await w.page.locator('#updater-window[data-phase="available"]').waitFor();
        await w.page.getByTestId("updater-main-action").click();
        await w.page.getByRole("alertdialog").waitFor();
        await world.fx.screenshot(w.page, `window-${theme}-${locale}`, "4-confirm");
        await w.page.getByRole("alertdialog").getByRole("button").nth(1).click();
        await w.page.getByRole("alert").waitFor();
        expect(await phaseOf(w.page)).toBe("ready");
        await world.fx.screenshot(w.page, `window-${theme}-${locale}`, "5-refused");
        await w.page.close();
      });
    }
  }

  for (const theme of THEMES) {
    for (const locale of LOCALES) {
      it(`the main window shows the notice once start-up is ready (${theme}, ${locale})`, async () => {
        const m = await open("main", locale, theme);
        await m.page.getByTestId("update-notice").waitFor({ timeout: 20_000 });
        expect(await m.page.getByTestId("update-notice").textContent()).toContain("v1.0.35");
        await world.fx.screenshot(m.page, `notice-${theme}-${locale}`, "shown");
        await m.page.close();
      });
    }
  }
});
