import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { saveArtifact } from "./support/artifacts";
import { startCadHost, type CadHostProcess } from "./support/cadHost";
import { requiredEnv, type TestRoot } from "./support/environment";
import { waitFor } from "./support/processes";
import { clickText, fillField, screenshotNow, type CadClient as Client } from "./support/mainWindow";
import { switchToWindow } from "./support/shell-page";
import { RUNTIME_JSON, startShellDisplay, stopShellDisplay, type ShellDisplay } from "./support/shellDisplay";
import type { Session, WebDriver } from "./support/webdriver";

// Settings made on the settings pages reach the Plot service's preferences and the shell's
// own locale file, and a new run of the shell shows them again.
const shell = requiredEnv("PELVAR_TEST_SHELL_BIN");
const cadHost = requiredEnv("PELVAR_TEST_CADHOST_BIN");
const bundle = requiredEnv("PELVAR_TEST_PLUGIN_BUNDLE");
const FILE = "settings-restart";

describe("settings across a restart of the shell", () => {
  let world: ShellDisplay;
  let root: TestRoot;
  let driver: WebDriver;
  let host: CadHostProcess | undefined;

  beforeAll(async () => {
    world = await startShellDisplay();
    ({ root, driver } = world);
  });
  afterAll(async () => {
    const code = await host?.process.stop();
    if (code !== 0 && host) saveArtifact(FILE, "cad-host.log", host.process.output());
    await stopShellDisplay(world);
  });

  async function openSettings(session: Session, client: Client): Promise<void> {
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
    let session = await driver.newSession(shell, ["--automation"]);
    const runtimeFile = join(root.home, ...RUNTIME_JSON);
    try {
      const origin = await waitFor(
        "the Plot service the shell starts",
        () => (existsSync(runtimeFile) ? (JSON.parse(readFileSync(runtimeFile, "utf8")).origin as string) : undefined),
        60_000,
      );
      host = startCadHost(cadHost, bundle, join(root.root, "cad"), root.env, ["titleblock.dwg"]);
      const child = host.process.child;
      const client = await waitFor(
        "the plug-in to register with a ready drawing",
        async () => {
          if (child.exitCode !== null) throw new Error(`the CAD host exited: ${host?.process.output()}`);
          const clients = (await fetch(`${origin}/api/clients`).then((r) => r.json())) as Client[];
          return clients.find((c) => c.connected && c.documentReady && c.processId === child.pid);
        },
        45_000,
      );
      const prefs = async () => (await fetch(`${origin}/api/userprefs`).then((r) => r.json())) as Record<string, unknown>;

      await openSettings(session, client);
      await session.click('[data-settings-page="print"] [role="combobox"]');
      expect(await clickText(session, '[role="listbox"] [role="option"]', "Stand-in PDF Writer.pc3")).toBe(true);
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
      expect(await clickText(session, '[role="listbox"] [role="option"]', "Dark")).toBe(true);
      await session.waitForScript("the dark theme", `return document.documentElement.classList.contains("dark")`);
      await session.execute(`document.querySelectorAll('[data-settings-page="appearance"] [role="combobox"]')[0].click(); return null;`);
      expect(await clickText(session, '[role="listbox"] [role="option"]', "繁體中文")).toBe(true);
      await session.waitForScript("the zh-TW texts", `return document.documentElement.lang === "zh-TW" && document.getElementById("settings-title").textContent !== "Settings"`);
      await waitFor("the theme and language in the Plot service", async () => {
        const p = await prefs();
        return p.ui_theme === "dark" && p.ui_language === "zh-TW" ? p : undefined;
      }, 30_000);
      saveArtifact(FILE, "before-restart.png", await screenshotNow(session));

      // A new run of the shell: it reuses the Plot service, which kept everything.
      await session.delete();
      session = await driver.newSession(shell, ["--automation"]);
      await openSettings(session, client);
      await waitFor("the stored print defaults on the page", async () => {
        const shown = await shownPrint(session);
        return shown.printer.includes("Stand-in PDF Writer.pc3") ? shown : undefined;
      }, 30_000);
      expect(await shownPrint(session)).toMatchObject({ folder: "/srv/pdf out", merge: "true", dark: true, lang: "zh-TW" });
      saveArtifact(FILE, "after-restart.png", await screenshotNow(session));
    } catch (failure) {
      await session.screenshot().then((png) => saveArtifact(FILE, "failure.png", png)).catch(() => undefined);
      await session
        .execute<string>("return document.body ? document.body.innerText : ''")
        .then((text) => saveArtifact(FILE, "failure-text.txt", text))
        .catch(() => undefined);
      saveArtifact(FILE, "driver.log", driver.output());
      throw failure;
    } finally {
      await session.delete().catch(() => undefined);
    }
  }, 300_000);
});
