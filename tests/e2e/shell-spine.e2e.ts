import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { saveArtifact } from "./support/artifacts";
import { requiredEnv, type TestRoot } from "./support/environment";
import { start, waitFor } from "./support/processes";
import { invoke, recordEvents, switchToWindow, waitForEvent } from "./support/shell-page";
import { startShellDisplay, stopShellDisplay, type ShellDisplay } from "./support/shellDisplay";
import type { Session, WebDriver } from "./support/webdriver";

// The real shell under Xvfb: both windows, the launch handshake, second launches (options,
// launch links), closing the main window, and the Plot service it supervises.
const shell = requiredEnv("PELVAR_TEST_SHELL_BIN");

interface Intent {
  revision: number;
  target: string;
  clientId: string | null;
  clientName: string | null;
  route: string | null;
  source: string;
}

describe("the shell spine", () => {
  let world: ShellDisplay;
  let root: TestRoot;
  let driver: WebDriver;
  let session: Session;

  // A second process of the same binary, as a launcher, browser or the plug-in's `open` starts it.
  async function secondLaunch(args: string[]): Promise<{ code: number | null; output: string }> {
    const child = start(shell, args, root.env);
    const code = await Promise.race([child.exited, new Promise<null>((r) => setTimeout(() => r(null), 15_000))]);
    if (code === null) await child.stop("SIGKILL");
    return { code, output: child.output() };
  }

  const visibility = () => session.execute<string>("return document.visibilityState");

  beforeAll(async () => {
    world = await startShellDisplay();
    ({ root, driver } = world);
    session = await driver.newSession(shell, ["--automation"]);
  });

  afterAll(() => stopShellDisplay(world, session));

  it("creates both windows hidden and shows main only for the presented revision", async () => {
    await waitFor("both webviews", async () => ((await session.windowHandles()).length >= 2 ? true : undefined), 30_000);
    await switchToWindow(session, "updater");
    expect(await visibility()).toBe("hidden");

    await switchToWindow(session, "main");
    await recordEvents(session, ["shell-launch-intent", "main-window-closed", "main-window-reopened"]);
    const intent = await invoke<Intent>(session, "get_launch_intent");
    expect(intent).toMatchObject({ revision: 1, target: "home", clientId: null, source: "startup" });
    await invoke(session, "present_launch_intent", { revision: intent.revision });
    await session.waitForScript("main to be shown", "return document.visibilityState === 'visible'", 15_000);
    await session.waitForScript("main to have the focus", "return document.hasFocus()", 15_000);
    saveArtifact("shell-spine", "main-presented.png", await session.screenshot());
  });

  it("turns a second launch with client options into a second-instance intent", async () => {
    const second = await secondLaunch(["--client-id", "A", "--client-name", "B", "--route", "settings"]);
    expect(second.code).toBe(0);
    const event = await waitForEvent(session, "the second-instance intent", (e) => e.event === "shell-launch-intent" && e.payload.revision === 2);
    expect(event.payload).toEqual({
      revision: 2,
      target: "client",
      clientId: "A",
      clientName: "B",
      route: "settings",
      source: "second-instance",
    });
  });

  it("turns a launch link given to a second launch into an intent", async () => {
    const second = await secondLaunch(["vaskor-pelvar://cad/open?clientId=A&route=sheetset"]);
    expect(second.code).toBe(0);
    const event = await waitForEvent(session, "the launch-link intent", (e) => e.event === "shell-launch-intent" && e.payload.revision === 3);
    expect(event.payload).toMatchObject({ target: "client", clientId: "A", clientName: null, route: "sheetset", source: "second-instance" });
  });

  it("hides main on close, tells the page, and brings it back through a new intent", async () => {
    await session.execute("window.__PELVAR__.window.close(); return null");
    await waitForEvent(session, "main-window-closed", (e) => e.event === "main-window-closed");
    await session.waitForScript("main to be hidden", "return document.visibilityState === 'hidden'", 15_000);

    // A bare launch is the launcher's reopen: after a close it publishes a "dock" intent.
    const reopen = await secondLaunch([]);
    expect(reopen.code).toBe(0);
    const dock = await waitForEvent(session, "the dock intent", (e) => e.event === "shell-launch-intent" && e.payload.source === "dock");
    await invoke(session, "present_launch_intent", { revision: dock.payload.revision });
    await session.waitForScript("main to be shown again", "return document.visibilityState === 'visible'", 15_000);
    await waitForEvent(session, "main-window-reopened", (e) => e.event === "main-window-reopened");
  });

  it("refuses commands with wrong argument types", async () => {
    await expect(invoke(session, "present_launch_intent", { revision: "1" })).rejects.toThrow(
      "invalid args `revision` for command `present_launch_intent`: expected an unsigned integer, got string",
    );
  });

  it("ensures the Plot service and hands the page its verified origin", async () => {
    const descriptor = await invoke<Record<string, unknown>>(session, "ensure_plot_service", {}, 60_000);
    // WebDriver's transfer does not keep key order (the unit tests pin it); the keys are all there.
    expect(Object.keys(descriptor).sort()).toEqual(
      ["connectionToken", "instanceId", "origin", "pid", "port", "protocolVersion", "schemaVersion", "serviceVersion", "shutdownToken", "startedAt"],
    );
    expect(descriptor.origin).toBe(`http://127.0.0.1:${descriptor.port}`);
    expect(descriptor.shutdownToken).toBe("");
    // The page's own secret for the service, which every call but health must carry.
    expect(String(descriptor.connectionToken).length).toBeGreaterThanOrEqual(32);

    await session.execute(
      `fetch(arguments[0] + "/api/lifecycle/health").then((r) => r.json()).then(
         (body) => { window.__health = { ok: true, body }; },
         (error) => { window.__health = { ok: false, error: String(error) }; });
       return null;`,
      [descriptor.origin],
    );
    const health = await session.waitForScript<{ ok: boolean; body?: { instanceId: string }; error?: string }>(
      "the page's health request",
      "return window.__health || null",
    );
    expect(health.ok, health.error).toBe(true);
    expect(health.body?.instanceId).toBe(descriptor.instanceId);

    const status = await invoke<Record<string, unknown>>(session, "get_plot_service_status");
    expect(status).toMatchObject({ running: true, instanceId: descriptor.instanceId, origin: descriptor.origin });
  });
});
