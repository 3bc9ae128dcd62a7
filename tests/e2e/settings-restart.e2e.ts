import { join } from "node:path";
import { describe, expect, it } from "vitest";

import { saveArtifact } from "./support/artifacts";
import { startCadHost } from "./support/cadHost";
import { requiredEnv } from "./support/environment";
import { waitFor } from "./support/processes";
import { clickText, fillField, restartShell, saveFailure, screenshotNow, waitForPlotOrigin, waitForReadyClient, type CadClient } from "./support/mainWindow";
import { switchToWindow } from "./support/shell-page";
import { useShellWorld } from "./support/shellWorld";
import type { Session } from "./support/webdriver";

// Settings made on the settings pages reach the Plot service's preferences and the shell's
// own locale file, and a new run of the shell shows them again.
const shell = requiredEnv("PELVAR_TEST_SHELL_BIN");
const cadHost = requiredEnv("PELVAR_TEST_CADHOST_BIN");
const bundle = requiredEnv("PELVAR_TEST_PLUGIN_BUNDLE");
const FILE = "settings-restart";

describe("settings across a restart of the shell", () => {
  const world = useShellWorld(FILE);

  async function openSettings(session: Session, client: CadClient): Promise<void> {
    await waitFor("the main window's webview", () => switchToWindow(session, "main").then(() => true), 30_000);
    await session.waitForScript(
      "the client on the dashboard",
      `return !document.getElementById("startup-overlay") && document.querySelector('[data-client-id="${client.clientId}"][data-document-ready="true"] button')`,
      60_000,
    );
    await session.execute(`localStorage.setItem("draftory_onboarding_completed", "true"); return null;`);
    await session.click(`[data-client-id="${client.clientId}"] button`);
    await session.waitForScript("the home page", `return document.getElementById("client-console-title")`, 30_000);
    await session.click('#sidebar-dock button[data-tab="settings"]');
    await session.waitForScript(
      "the print settings with the client's printers",
      `const p = document.querySelector('[data-settings-page="print"]'); return p && p.querySelectorAll('[role="combobox"]').length === 3`,
      30_000,
    );
  }

  const shownPrint = (session: Session) =>
    session.execute<{ printer: string; folder: string; merge: string | null; dark: boolean; lang: string }>(
      `const p = document.querySelector('[data-settings-page="print"]');
       const boxes = p.querySelectorAll('[role="combobox"]');
       return { printer: boxes[0].textContent, folder: p.querySelector("input").value,
                merge: p.querySelectorAll('[role="radio"]')[1].getAttribute("aria-checked"),
                dark: document.documentElement.classList.contains("dark"), lang: document.documentElement.lang };`,
    );

  it("keeps the printer, folder, output mode, theme and language for the next run", async () => {
    const { root, driver } = world;
    let session = await driver.newSession(shell, ["--automation"]);
    try {
      const origin = await waitForPlotOrigin(root.home);
      const host = startCadHost(cadHost, bundle, join(root.root, "cad"), root.env, ["titleblock.dwg"]);
      world.hosts.push(host);
      const client = await waitForReadyClient(origin, host);
      const prefs = async () => (await fetch(`${origin}/api/userprefs`).then((r) => r.json())) as Record<string, unknown>;

      await openSettings(session, client);
      await session.click('[data-settings-page="print"] [role="combobox"]');
      await clickText(session, "Stand-in PDF Writer.pc3", '[role="listbox"] [role="option"]');
      await fillField(session, '[data-settings-page="print"] input', "/srv/pdf out");
      await session.execute(`document.querySelectorAll('[data-settings-page="print"] [role="radio"]')[1].click(); return null;`);
      await waitFor(
        "the print defaults in the Plot service",
        async () => {
          const p = await prefs();
          return p.printer === "Stand-in PDF Writer.pc3" && p.save_dir === "/srv/pdf out" && p.output_mode === "merge" ? p : undefined;
        },
        30_000,
      );

      await session.click("#settings-tab-appearance");
      await session.waitForScript("the appearance page", `return document.querySelectorAll('[data-settings-page="appearance"] [role="combobox"]').length === 2`);
      await session.execute(`document.querySelectorAll('[data-settings-page="appearance"] [role="combobox"]')[1].click(); return null;`);
      await clickText(session, "Dark", '[role="listbox"] [role="option"]');
      await session.waitForScript("the dark theme", `return document.documentElement.classList.contains("dark")`);
      await session.execute(`document.querySelectorAll('[data-settings-page="appearance"] [role="combobox"]')[0].click(); return null;`);
      await clickText(session, "繁體中文", '[role="listbox"] [role="option"]');
      await session.waitForScript("the zh-TW texts", `return document.documentElement.lang === "zh-TW" && document.getElementById("settings-title").textContent !== "Settings"`);
      await waitFor("the theme and language in the Plot service", async () => {
        const p = await prefs();
        return p.ui_theme === "dark" && p.ui_language === "zh-TW" ? p : undefined;
      }, 30_000);
      saveArtifact(FILE, "before-restart.png", await screenshotNow(session));

      // A new run of the shell: it reuses the Plot service, which kept everything.
      session = await restartShell(session, shell, root.home);
      await openSettings(session, client);
      await waitFor("the stored print defaults on the page", async () => {
        const shown = await shownPrint(session);
        return shown.printer.includes("Stand-in PDF Writer.pc3") ? shown : undefined;
      }, 30_000);
      expect(await shownPrint(session)).toMatchObject({ folder: "/srv/pdf out", merge: "true", dark: true, lang: "zh-TW" });
      saveArtifact(FILE, "after-restart.png", await screenshotNow(session));
    } catch (failure) {
      await saveFailure(session, (name, bytes) => saveArtifact(FILE, name, bytes), driver.output());
      throw failure;
    } finally {
      await session.delete().catch(() => undefined);
    }
  }, 300_000);
});
