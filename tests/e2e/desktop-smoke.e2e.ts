import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { saveArtifact } from "./support/artifacts";
import { freePort, waitFor } from "./support/processes";
import { startShellDisplay, stopShellDisplay, type ShellDisplay } from "./support/shellDisplay";
import { WebDriver } from "./support/webdriver";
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

describe("a WebKitWebDriver started where another already listens", () => {
  it("moves to a port of its own instead of sharing the other's", async () => {
    const first = await startShellDisplay();
    let second: WebDriver | undefined;
    try {
      // The port probed free is taken by another file's driver before this one binds it.
      const taken = Number(new URL(first.driver.base).port);
      let offered = 0;
      second = await WebDriver.start(first.root.env, () => (offered++ === 0 ? Promise.resolve(taken) : freePort()));
      expect(offered).toBe(2);
      expect(second.base).not.toBe(first.driver.base);
      const status = (await fetch(`${second.base}/status`).then((r) => r.json())) as { value?: { ready?: boolean } };
      expect(status.value?.ready).toBe(true);
    } finally {
      await second?.stop();
      await stopShellDisplay(first);
    }
  });
});
