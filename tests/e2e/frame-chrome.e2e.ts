import { join } from "node:path";
import { describe, expect, it } from "vitest";

import { saveArtifact } from "./support/artifacts";
import { startCadHost } from "./support/cadHost";
import { requiredEnv } from "./support/environment";
import { start, waitFor } from "./support/processes";
import { clickText, pageAwait, saveFailure, screenshotNow, waitForPlotOrigin, type CadClient as Client } from "./support/mainWindow";
import { recordEvents, switchToWindow, waitForEvent } from "./support/shell-page";
import { useShellWorld } from "./support/shellWorld";

// The main window's chrome in the real shell with two CAD hosts: the diagnostics dashboard
// follows a host that closes and reopens its drawing, the sidebar switches pages, the CAD
// bridge popover moves the window from one host's client to the other's, and the title
// bar's controls reach the window (close hides it; a second launch shows it again).
const shell = requiredEnv("PELVAR_TEST_SHELL_BIN");
const cadHost = requiredEnv("PELVAR_TEST_CADHOST_BIN");
const bundle = requiredEnv("PELVAR_TEST_PLUGIN_BUNDLE");
const FILE = "frame-chrome";

describe("main window chrome with two CAD hosts", () => {
  // A second launch of the shell is forwarded to the running one, which shows its window.
  const world = useShellWorld(FILE, { PELVAR_SHELL_EXECUTABLE: shell });
  const hosts = world.hosts;

  it("follows drawings on the dashboard, switches pages and clients, and the window controls reach the window", async () => {
    const { root, driver } = world;
    const session = await driver.newSession(shell, ["--automation"]);
    const shot = async (name: string) => saveArtifact(FILE, `${name}.png`, await screenshotNow(session));
    try {
      await waitFor("the main window's webview", () => switchToWindow(session, "main").then(() => true), 30_000);
      await recordEvents(session, ["main-window-closed", "shell-launch-intent"]);
      const origin = await waitForPlotOrigin(root.home);

      hosts.push(startCadHost(cadHost, bundle, join(root.root, "cad-a"), root.env, ["layouts.dwg"]));
      hosts.push(startCadHost(cadHost, bundle, join(root.root, "cad-b"), root.env, ["titleblock.dwg"]));
      const [a, b] = (await waitFor(
        "both plug-ins to register with a ready drawing",
        async () => {
          for (const h of hosts) if (h.process.child.exitCode !== null) throw new Error(`a CAD host exited: ${h.process.output()}`);
          const clients = (await fetch(`${origin}/api/clients`).then((r) => r.json())) as Client[];
          const ready = hosts.map((h) => clients.find((c) => c.connected && c.documentReady && c.processId === h.process.child.pid));
          return ready.every(Boolean) ? (ready as Client[]) : undefined;
        },
        45_000,
      )) as [Client, Client];
      const card = (c: Client, ready: boolean) => `[data-client-id="${c.clientId}"][data-document-ready="${ready}"]`;
      await session.waitForScript("both clients on the dashboard", `return document.querySelector('${card(a, true)}') && document.querySelector('${card(b, true)}')`, 30_000);
      // The embedded stylesheet applies in the real webview (not only in chromium).
      const styled = await session.execute<{ rules: number; background: string }>(
        `return { rules: [...document.styleSheets].reduce((n, s) => n + s.cssRules.length, 0),
                  background: getComputedStyle(document.body).backgroundColor };`,
      );
      expect(styled.rules).toBeGreaterThan(100);
      expect(styled.background).not.toBe("rgba(0, 0, 0, 0)");
      await shot("diagnostics-two-hosts");

      // The dashboard follows host A closing and reopening its drawing.
      const docs = await hosts[0]!.control<Array<{ doc: string; fileName: string }>>("documents");
      await hosts[0]!.control("close", { doc: docs[0]!.doc });
      await session.waitForScript("host A's card without a drawing", `return document.querySelector('${card(a, false)}')`, 30_000);
      await shot("diagnostics-drawing-closed");
      await hosts[0]!.control("open", { path: docs[0]!.fileName });
      await session.waitForScript("host A's card with its drawing again", `return document.querySelector('${card(a, true)}')`, 30_000);

      // Enter host A's client; the chooser is marked as chosen so the home page shows.
      await session.execute(`localStorage.setItem("draftory_onboarding_completed", "true"); return null;`);
      await session.click(`[data-client-id="${a.clientId}"] button`);
      await session.waitForScript("the home page", `return document.getElementById("client-console-title")`, 30_000);

      // The sidebar's page entries.
      const page = `const p = document.querySelector("[data-page]"); return p ? p.getAttribute("data-page") + "|" + p.getAttribute("data-client-id") : null`;
      for (const [tab, shown] of [["history", "history"], ["settings", "settings"], ["console", "console"]] as const) {
        await session.click(`#sidebar-dock button[data-tab="${tab}"]`);
        await session.waitForScript(`the ${tab} page`, `const s = (() => { ${page} })(); return s && s.startsWith("${shown}|") ? s : null`, 15_000);
      }

      // The CAD bridge popover moves the window to host B's client.
      await session.click(`#sidebar-dock button[aria-label*="PID ${a.processId}"]`);
      await session.waitForScript("the CAD bridge popover", `return document.querySelector('[aria-labelledby="cad-bridge-title"]')`);
      await shot("cad-bridge-host-a");
      await session.click(`[aria-labelledby="cad-bridge-title"] [role="combobox"]`);
      await session.waitForScript("the client list", `return document.querySelector('[role="listbox"] [role="option"]')`);
      await clickText(session, `PID ${b.processId}`, '[role="listbox"] [role="option"]');
      await session.waitForScript("host B's client in the window", `const s = (() => { ${page} })(); return s === "console|${b.clientId}" ? s : null`, 15_000);
      const identity = await session.waitForScript<string>(
        "the title bar naming host B",
        `const h = document.querySelector("#main-application-window > header"); const t = h ? h.textContent : ""; return t.includes("PID ${b.processId}") ? t : null`,
      );
      expect(identity).not.toContain(`PID ${a.processId}`);
      await shot("cad-bridge-host-b");

      // Minimise and maximise reach the window without breaking it (Xvfb has no window
      // manager to carry them out); close hides the window and returns to the dashboard.
      // Clicked from the page: the driver's own click waits on a window that is going away.
      const bar = "#main-application-window > header";
      const press = (label: string) => session.execute(`document.querySelector('${bar} button[aria-label="${label}"]').click(); return null;`);
      await press("Minimize");
      await press("Maximize");
      expect(await pageAwait<boolean>(session, "the window's visibility", "return window.__PELVAR__.window.isVisible()")).toBe(true);
      await press("Close");
      await waitForEvent(session, "main-window-closed", (e) => e.event === "main-window-closed", 15_000);
      await session.waitForScript("the hidden window", `return document.visibilityState === "hidden"`, 15_000);
      expect(await pageAwait<boolean>(session, "the window's visibility", "return window.__PELVAR__.window.isVisible()")).toBe(false);
      await session.waitForScript("the dashboard behind the closed window", `const v = document.querySelector("[data-view]"); return v && v.getAttribute("data-view") === "diagnostics"`);

      // A second launch shows the window again.
      const second = start(shell, [], root.env);
      const code = await Promise.race([second.exited, new Promise<string>((r) => setTimeout(() => r("still running"), 30_000))]);
      if (code === "still running") await second.stop();
      expect(code, second.output()).toBe(0);
      await session.waitForScript("the window shown again", `return document.visibilityState === "visible"`, 30_000);
      await shot("shown-again");
    } catch (failure) {
      await saveFailure(session, (name, bytes) => saveArtifact(FILE, name, bytes), driver.output());
      throw failure;
    } finally {
      await session.delete();
    }
  }, 300_000);
});
