import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { startFixture, type BrowserFixture } from "./support/fixture";

// Boots the production build in both windows with the fake bridge, without a Plot service.
describe("production build in chromium", () => {
  let fx: BrowserFixture;

  beforeAll(async () => {
    fx = await startFixture("smoke", { plot: false });
  });
  afterAll(async () => {
    await fx?.teardown(false);
  });

  it.each(["main", "updater"] as const)("boots the %s window without page errors", async (label) => {
    const { page, console } = await fx.openPage(label);
    await page.waitForSelector("#root > *", { state: "attached" });
    expect(await page.title()).toBe("Draftory Pelvar");
    if (label === "updater") await page.locator("#updater-window").waitFor({ state: "attached" });
    else await page.locator('#startup-overlay[data-startup-phase="error"]').waitFor();
    await fx.screenshot(page, "boot", label);
    expect(console.filter((l) => l.startsWith("[pageerror]"))).toEqual([]);
  });
});
