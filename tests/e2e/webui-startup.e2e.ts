import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { saveArtifact } from "./support/artifacts";
import { requiredEnv, type TestRoot } from "./support/environment";
import { waitFor } from "./support/processes";
import { RUNTIME_JSON, startShellDisplay, stopShellDisplay, type ShellDisplay } from "./support/shellDisplay";
import type { Session, WebDriver } from "./support/webdriver";

// The start-up road in the real shell: the page takes the shell's launch intent, the main
// window is presented, the shell starts the Plot service, the page binds its origin and
// connects the hub, and the diagnostics view behind the overlay shows that origin.
const shell = requiredEnv("PELVAR_TEST_SHELL_BIN");

async function mainWindow(session: Session): Promise<void> {
  await waitFor(
    "the main window's webview",
    async () => {
      for (const handle of await session.windowHandles()) {
        await session.switchTo(handle);
        const label = await session.execute<string | null>("return window.__PELVAR__ ? window.__PELVAR__.window.label : null");
        if (label === "main") return true;
      }
      return undefined;
    },
    30_000,
  );
}

describe("web UI start-up in the shell", () => {
  let world: ShellDisplay;
  let root: TestRoot;
  let driver: WebDriver;

  beforeAll(async () => {
    world = await startShellDisplay();
    ({ root, driver } = world);
  });
  afterAll(() => stopShellDisplay(world));

  it("presents the main window, passes the overlay and shows the Plot service's origin", async () => {
    const session = await driver.newSession(shell, ["--automation"]);
    try {
      await mainWindow(session);
      await session.waitForScript("the main window to be presented", "return document.visibilityState === 'visible'", 30_000);
      const origin = await session.waitForScript<string>(
        "the overlay to pass and the origin to show",
        `const shown = document.querySelector('[data-testid="plot-origin"]');
         return !document.getElementById('startup-overlay') && shown && shown.textContent ? shown.textContent : null`,
        60_000,
      );
      expect(origin).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/);

      const runtimeFile = join(root.home, ...RUNTIME_JSON);
      expect(existsSync(runtimeFile)).toBe(true);
      expect(JSON.parse(readFileSync(runtimeFile, "utf8")).origin).toBe(origin);
      saveArtifact("webui-startup", "main-diagnostics.png", await session.screenshot());
    } catch (failure) {
      // Keep what a person needs to see why start-up stalled: the window and its texts.
      await session
        .screenshot()
        .then((png) => saveArtifact("webui-startup", "failure.png", png))
        .catch(() => undefined);
      await session
        .execute<string>("return document.body ? document.body.innerText : ''")
        .then((text) => saveArtifact("webui-startup", "failure-text.txt", text))
        .catch(() => undefined);
      saveArtifact("webui-startup", "failure-driver.log", driver.output());
      throw failure;
    } finally {
      await session.delete();
    }
  });
});
