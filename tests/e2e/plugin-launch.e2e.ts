import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { saveArtifact } from "./support/artifacts";
import { hostMisuse, startCadHost, type CadHostProcess } from "./support/cadHost";
import { requiredEnv, type TestRoot } from "./support/environment";
import { waitForPlotOrigin, waitForReadyClient } from "./support/mainWindow";
import { waitFor } from "./support/processes";
import { recordEvents, switchToWindow, waitForEvent } from "./support/shell-page";
import { startShellDisplay, stopShellDisplay, type ShellDisplay } from "./support/shellDisplay";
import type { WebDriver } from "./support/webdriver";

// The user's road from the CAD program: VKPLOT in a drawing opens the shell on that drawing's
// CAD client. The plug-in finds the Plot service the shell started, registers on /cadHub, and
// hands the link to the `open` tool, which forwards it to the running shell.
const shell = requiredEnv("PELVAR_TEST_SHELL_BIN");
const cadHost = requiredEnv("PELVAR_TEST_CADHOST_BIN");
const bundle = requiredEnv("PELVAR_TEST_PLUGIN_BUNDLE");

describe("CAD plug-in opening the shell", () => {
  let world: ShellDisplay;
  let root: TestRoot;
  let driver: WebDriver;
  let host: CadHostProcess | undefined;

  beforeAll(async () => {
    // The `open` tool starts this shell; a second shell forwards to the running one.
    world = await startShellDisplay({ PELVAR_SHELL_EXECUTABLE: shell });
    ({ root, driver } = world);
  });
  afterAll(async () => {
    const code = await host?.process.stop();
    if (code !== 0 && host) saveArtifact("plugin-launch", "cad-host.log", host.process.output());
    await stopShellDisplay(world);
  });

  it("VKPLOT opens the model-current page for the drawing's client", async () => {
    const session = await driver.newSession(shell, ["--automation"]);
    try {
      await waitFor("the main window's webview", () => switchToWindow(session, "main").then(() => true), 30_000);
      await recordEvents(session, ["shell-launch-intent"]);

      // The page prepares the Plot service on its start-up intent.
      const origin = await waitForPlotOrigin(root.home);

      host = startCadHost(cadHost, bundle, root.root, root.env, ["layouts.dwg"]);
      const client = await waitForReadyClient(origin, host, 30_000);

      await host.control("type", { text: "VKPLOT" });
      const intent = await waitForEvent(
        session,
        "the launch intent for the CAD client",
        (e) => e.event === "shell-launch-intent" && e.payload.clientId === client.clientId,
        30_000,
      );
      expect(intent.payload).toMatchObject({ target: "client", route: "model-current", clientId: client.clientId });
      expect(intent.payload.revision).toBeGreaterThan(1);

      // The intent alone proves nothing to the user: the window must show that page, for
      // that client, with the start-up overlay gone. The current-document page is the
      // "model" tab in its "batch" print mode, which the switcher marks "model-batch".
      const shownNow = `const view = document.querySelector("[data-view]");
         const page = document.querySelector("[data-page]");
         const overlay = document.getElementById("startup-overlay");
         return { view: view && view.getAttribute("data-view"), page: page && page.getAttribute("data-page"),
                  clientId: page && page.getAttribute("data-client-id"),
                  overlay: overlay ? overlay.dataset.startupPhase || "" : "ready" };`;
      let shown: { view: string | null; page: string | null; clientId: string | null; overlay: string } | undefined;
      try {
        shown = await session.waitForScript(
          "the current-document page for the drawing's client",
          `const s = (() => { ${shownNow} })(); return s.page === "model-batch" && s.overlay === "ready" ? s : null;`,
          30_000,
        );
      } catch (e) {
        shown = await session.execute(shownNow);
        saveArtifact("plugin-launch", "main-wrong-page.png", await session.screenshot());
        throw new Error(`${(e as Error).message}; the window shows ${JSON.stringify(shown)}`);
      }
      expect(shown).toEqual({ view: "main", page: "model-batch", clientId: client.clientId, overlay: "ready" });
      // A task that locks the drawing through the whole road, then the host's own account.
      const switched = await fetch(`${origin}/api/proxy/${client.clientId}/switchspace`, { method: "POST", body: "Model" });
      expect(await switched.text()).toBe("OK");
      expect(await hostMisuse(host)).toEqual([]);
      saveArtifact("plugin-launch", "main.png", await session.screenshot());
    } catch (failure) {
      saveArtifact("plugin-launch", "driver.log", driver.output());
      if (host) saveArtifact("plugin-launch", "cad-host.log", host.process.output());
      throw failure;
    } finally {
      await session.delete();
    }
  });
});
