import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { saveArtifact } from "./support/artifacts";
import { waitFor } from "./support/processes";
import { startShellDisplay, stopShellDisplay, type ShellDisplay } from "./support/shellDisplay";
import type { WebDriver } from "./support/webdriver";
import { requiredEnv } from "./support/environment";

// The smallest real program of the desktop layer: a GTK window serving the embedded front end
// from the app origin, driven through WebKitWebDriver in automation mode.
const binary = requiredEnv("PELVAR_TEST_DESKTOP_SMOKE_BIN");

describe("desktop smoke program under WebDriver", () => {
  let world: ShellDisplay;
  let driver: WebDriver;

  beforeAll(async () => {
    world = await startShellDisplay();
    ({ driver } = world);
  });
  afterAll(() => stopShellDisplay(world));

  it("serves the embedded entry page from the app origin and ends with the session", async () => {
    const session = await driver.newSession(binary, ["--automation"]);
    const location = await session.waitForScript<string>(
      "the page to load",
      "return document.readyState === 'complete' && document.querySelector('#root > *') ? location.href : null",
    );
    expect(location).toBe("pelvar-app://localhost/index.html");
    expect(await session.title()).toBe("Draftory Pelvar");
    saveArtifact("desktop-smoke", "window.png", await session.screenshot());
    await session.delete();
    const processes = await waitFor("the program to end", async () => {
      const { execFileSync } = await import("node:child_process");
      let out = "";
      try {
        out = execFileSync("pgrep", ["-f", binary], { encoding: "utf8" });
      } catch {
        return "gone";
      }
      return out.trim() === "" ? "gone" : undefined;
    });
    expect(processes).toBe("gone");
  });
});
