import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

import { saveArtifact } from "./support/artifacts";
import { hostMisuse, startInstalledCadHost } from "./support/cadHost";
import { requiredEnv } from "./support/environment";
import { waitFor } from "./support/processes";
import { restartShell, saveFailure, screenshotNow, settled, waitForPlotOrigin, waitForReadyClient, type CadClient } from "./support/mainWindow";
import { switchToWindow } from "./support/shell-page";
import { useShellWorld } from "./support/shellWorld";
import type { Session } from "./support/webdriver";

// A new user's first start on a fresh home: the shell installs the CAD plug-in into the
// add-in folder and starts the Plot service; the CAD program, started afterwards, auto-loads
// that plug-in, and its drawing is listed. Entering the drawing's client offers the workflow
// chooser once; a remembered choice keeps it away on the next start.
const shell = requiredEnv("PELVAR_TEST_SHELL_BIN");
const cadHost = requiredEnv("PELVAR_TEST_CADHOST_BIN");
const appDir = requiredEnv("PELVAR_APP_DIR");
const FILE = "first-start";
const PACKAGE = "vaskorcadbridgemac.bundle";

const chooserShown = `return !!document.querySelector('[role="dialog"] [data-card]')`;

describe("first start on a fresh home", () => {
  const world = useShellWorld(FILE);

  async function enterClient(session: Session, client: CadClient): Promise<void> {
    await session.click(`[data-client-id="${client.clientId}"] button`);
    await session.waitForScript("the home page", `return document.getElementById("client-console-title")`, 30_000);
  }

  it("installs the plug-in, starts the Plot service, lists the drawing and offers the chooser once", async () => {
    const { root, driver } = world;
    let session = await driver.newSession(shell, ["--automation"]);
    const shot = async (name: string) => saveArtifact(FILE, `${name}.png`, await screenshotNow(session));
    try {
      await waitFor("the main window's webview", () => switchToWindow(session, "main").then(() => true), 30_000);
      const support = join(root.home, "Library", "Application Support");
      const installed = join(support, "Autodesk", "ApplicationAddins", PACKAGE);
      await waitFor("the plug-in installed into the add-in folder", () => (existsSync(join(support, "VaskorPelvar", "install.json")) ? true : undefined), 60_000);
      const packaged = join(appDir, "Contents", "Resources", "CadClient", PACKAGE);
      expect(readFileSync(join(installed, "PackageContents.xml"), "utf8")).toBe(readFileSync(join(packaged, "PackageContents.xml"), "utf8"));

      const origin = await waitForPlotOrigin(root.home);
      const health = await fetch(`${origin}/api/lifecycle/health`);
      expect(health.status).toBe(200);

      // No CAD program yet: the dashboard says so.
      await session.waitForScript("the dashboard without clients", `return !document.getElementById("startup-overlay") && document.getElementById("diagnostics-dashboard")`, 60_000);
      await shot("diagnostics-no-clients");

      const host = startInstalledCadHost(cadHost, join(root.root, "cad"), root.env, ["layouts.dwg"]);
      world.hosts.push(host);
      const client = await waitForReadyClient(origin, host);
      const card = await session.waitForScript<string>(
        "the drawing listed on the dashboard",
        `const c = document.querySelector('[data-client-id="${client.clientId}"][data-document-ready="true"]'); return c && c.textContent.includes("layouts.dwg") ? c.textContent : null`,
        30_000,
      );
      expect(card).toContain(`${client.processId}`);
      await shot("diagnostics-drawing-listed");

      // The first entry to the home page offers the chooser; choosing remembers it by default.
      await enterClient(session, client);
      await session.waitForScript("the workflow chooser", chooserShown, 15_000);
      await shot("onboarding-first-entry");
      await session.click('[role="dialog"] [data-card="sheetset"]');
      expect(await session.execute<boolean>(`return document.querySelector('[role="dialog"] input[type="checkbox"]').checked`)).toBe(true);
      await session.execute(
        `[...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent.includes("Initialize Workspace Engine")).click(); return null;`,
      );
      await session.waitForScript("the sheet-set page", `const p = document.querySelector("[data-page]"); return p && p.getAttribute("data-page") === "sheetset" && !document.querySelector('[role="dialog"] [data-card]')`, 15_000);
      expect(await session.execute<string | null>(`return localStorage.getItem("draftory_onboarding_completed")`)).toBe("true");
      await shot("after-choice");

      // Back home in the same window: not offered again.
      await session.click('#sidebar-dock button[data-tab="console"]');
      await session.waitForScript("the home page again", `return document.getElementById("client-console-title")`, 15_000);
      await settled(session);
      expect(await session.execute<boolean>(chooserShown)).toBe(false);

      // The next start of the shell: the home page opens without the chooser.
      session = await restartShell(session, shell, root.home);
      await waitFor("the main window's webview", () => switchToWindow(session, "main").then(() => true), 30_000);
      await session.waitForScript(
        "the client on the dashboard after the restart",
        `return !document.getElementById("startup-overlay") && document.querySelector('[data-client-id="${client.clientId}"][data-document-ready="true"] button')`,
        60_000,
      );
      await enterClient(session, client);
      await settled(session);
      expect(await session.execute<boolean>(chooserShown)).toBe(false);
      await shot("next-start-home");
      expect(await hostMisuse(host)).toEqual([]);
    } catch (failure) {
      await saveFailure(session, (name, bytes) => saveArtifact(FILE, name, bytes), driver.output());
      throw failure;
    } finally {
      await session.delete().catch(() => undefined);
    }
  }, 300_000);
});
