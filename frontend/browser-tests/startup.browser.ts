import { describe, expect, it } from "vitest";

import { connectFakeCadPlugin } from "./support/fakeCadPlugin";
import { useWorld } from "./support/world";

const FILE = "startup";

describe("start-up against the Plot service", () => {
  // Stops and restarts its service, so it has one of its own.
  const world = useWorld(FILE, { fresh: true });

  it("shows the overlay, prepares the service, connects the hub and shows the bound origin", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    world.fx.handlers.set("ensure_plot_service", async () => {
      await gate;
      return world.fx.plot!.descriptor;
    });
    const { page, calls } = await startPage();
    await page.locator('#startup-overlay[data-startup-phase="preparing"]').waitFor();
    expect(await page.getByRole("heading", { name: "Preparing Vaskor Pelvar" }).isVisible()).toBe(true);
    await world.fx.screenshot(page, "overlay", "preparing-light");
    // The window is presented while the service is still being prepared.
    await expect.poll(async () => (await calls()).filter((c) => c.cmd === "present_launch_intent")).toEqual([
      { cmd: "present_launch_intent", args: { revision: 1 } },
    ]);

    release();
    await page.locator("#startup-overlay").waitFor({ state: "detached" });
    await expect.poll(() => page.getByTestId("plot-origin").textContent()).toBe(world.fx.plot!.descriptor.origin);
    await expect.poll(async () => (await world.fx.plot!.state()).plotHubConnections).toBe(1);
    expect((await calls()).filter((c) => c.cmd === "ensure_plot_service")).toHaveLength(1);
    await world.fx.screenshot(page, "ready", "diagnostics-light");
    await page.emulateMedia({ colorScheme: "dark" });
    await page.locator("html.dark").waitFor();
    await world.fx.screenshot(page, "ready", "diagnostics-dark");
  });

  it("a Plot service that is down fails the overlay with the reason, and retry recovers", async () => {
    await world.fx.stopPlot();
    const { page } = await startPage();
    await page.locator('#startup-overlay[data-startup-phase="error"]').waitFor();
    expect(await page.getByText("The Plot service could not be started.").isVisible()).toBe(true);
    await page.getByText("Diagnostic details").click();
    expect(await page.getByTestId("startup-detail").textContent()).toBe("Plot service did not become healthy");
    await world.fx.screenshot(page, "overlay", "failed");

    const plot = await world.fx.restartPlot();
    await page.getByRole("button", { name: "Try again" }).click();
    await page.locator("#startup-overlay").waitFor({ state: "detached" });
    await expect.poll(() => page.getByTestId("plot-origin").textContent()).toBe(plot.descriptor.origin);
  });

  it("follows CadClientsChanged pushes from the service", async () => {
    const { page } = await startPage();
    await page.locator("#startup-overlay").waitFor({ state: "detached" });
    await expect.poll(async () => (await world.fx.plot!.state()).plotHubConnections).toBe(1);
    expect(await page.getByTestId("cad-client-count").textContent()).toBe("0");

    const d = world.fx.plot!.descriptor;
    const cad = await connectFakeCadPlugin(d.origin, d.instanceId, { clientId: "cad-1", clientName: "AutoCAD 2025" });
    try {
      await page.locator('[data-client-id="cad-1"]').waitFor();
      expect(await page.getByTestId("cad-client-count").textContent()).toBe("1");
      cad.setDocument(false, "", "");
      await page.locator('[data-client-id="cad-1"][data-document-ready="false"]').waitFor();
      await world.fx.screenshot(page, "clients", "one-client");
    } finally {
      cad.close();
    }
    await page.locator('[data-client-id="cad-1"]').waitFor({ state: "detached" });
    expect(await page.getByTestId("cad-client-count").textContent()).toBe("0");
  });

  it("follows a restarted service to its new instance and port", async () => {
    const { page } = await startPage();
    await page.locator("#startup-overlay").waitFor({ state: "detached" });
    const before = world.fx.plot!.descriptor;
    await expect.poll(() => page.getByTestId("plot-origin").textContent()).toBe(before.origin);
    // Restarted only once the page's hub is connected: the origin shows before the hub has
    // connected, and a service gone during that first connection leaves the page in error,
    // which is not the restart this test follows.
    await expect.poll(async () => (await world.fx.plot!.state()).plotHubConnections, { timeout: 45_000 }).toBe(1);
    const after = (await world.fx.restartPlot()).descriptor;
    expect(after.instanceId).not.toBe(before.instanceId);
    await expect.poll(() => page.getByTestId("plot-origin").textContent(), { timeout: 45_000 }).toBe(after.origin);
    await expect.poll(async () => (await world.fx.plot!.state()).plotHubConnections, { timeout: 45_000 }).toBe(1);
  });

  it("a theme set in one window follows in the other", async () => {
    const main = await startPage("main");
    const updater = await startPage("updater");
    await updater.page.locator("#updater-window").waitFor({ state: "attached" });
    expect(await updater.page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(false);
    // The main window stores its mode the way ThemeSync does; the other window follows.
    await main.page.evaluate(() => localStorage.setItem("draftory_ui_theme", "dark"));
    await updater.page.locator("html.dark").waitFor();
    expect(await updater.page.evaluate(() => document.documentElement.dataset.theme)).toBe("dark");
    await main.page.evaluate(() => localStorage.setItem("draftory_ui_theme", "light"));
    await updater.page.locator("html:not(.dark)").waitFor();
  });

  async function startPage(label: "main" | "updater" = "main") {
    return world.fx.openPage(label);
  }
});
