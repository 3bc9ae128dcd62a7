import { describe, expect, it } from "vitest";

import { useWorld } from "./support/world";

// Boots the production build in both windows with the fake bridge, without a Plot service.
describe("production build in chromium", () => {
  const world = useWorld("smoke", { plot: false });

  it.each(["main", "updater"] as const)("boots the %s window without page errors", async (label) => {
    const { page, console } = await world.fx.openPage(label);
    await page.waitForSelector("#root > *", { state: "attached" });
    expect(await page.title()).toBe("Draftory Pelvar");
    if (label === "updater") await page.locator("#updater-window").waitFor({ state: "attached" });
    else await page.locator('#startup-overlay[data-startup-phase="error"]').waitFor();
    await world.fx.screenshot(page, "boot", label);
    expect(console.filter((l) => l.startsWith("[pageerror]"))).toEqual([]);
  });
});
