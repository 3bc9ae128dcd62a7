import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { basename, join, resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { saveArtifact } from "./support/artifacts";
import { startCadHost, type CadHostProcess } from "./support/cadHost";
import { requiredEnv, type TestRoot } from "./support/environment";
import { waitForPlotOrigin, waitForReadyClient } from "./support/mainWindow";
import { start, waitFor, type Started } from "./support/processes";
import { invoke, recordEvents, switchToWindow, waitForEvent } from "./support/shell-page";
import { startShellDisplay, stopShellDisplay, type ShellDisplay } from "./support/shellDisplay";
import { plotTokenFor } from "./support/plotAuth";
import { platformControl, type PlatformReady } from "./support/webPlatform";
import type { Session, WebDriver } from "./support/webdriver";

// The account in the real shell against the web platform stand-in: a browser sign-in that
// comes back through the vaskor-pelvar://auth/callback deep link (a second launch, as the
// system delivers it), the account popover, the print-job report of a publish made in the
// current-document page, a restart still signed in through the refresh token in the Plot
// service, sign-out from the popover, and the direct sign-ins. Neither the shell's standard
// error, nor any log file of the run's programs, nor the stand-in's log may hold a code or
// token of the run, the Plot service's connection token among them, and the page's storage
// holds none of them either.
const shell = requiredEnv("PELVAR_TEST_SHELL_BIN");
const platformBin = requiredEnv("PELVAR_TEST_WEB_PLATFORM_BIN");
const cadHost = requiredEnv("PELVAR_TEST_CADHOST_BIN");
const bundle = requiredEnv("PELVAR_TEST_PLUGIN_BUNDLE");
const threeFrames = resolve(__dirname, "../../frontend/browser-tests/fixtures/three-frames.dwg");
const FRAMES = 3;
const seed = JSON.parse(readFileSync(join(__dirname, "../../stand-ins/web-platform/seed/default.json"), "utf8"));
const passwordOf = (email: string): string => seed.accounts.find((a: { email: string }) => a.email === email).password;


interface Snapshot {
  authenticated: boolean;
  email: string | null;
  displayName: string | null;
  stats: unknown;
  credentialPersistence: string;
  persistentLoginAvailable: boolean;
}

describe("the platform account in the shell", () => {
  let world: ShellDisplay;
  let root: TestRoot;
  let driver: WebDriver;
  let platform: Started;
  let ready: PlatformReady;
  let host: CadHostProcess | undefined;
  let plotOrigin = "";
  const secrets: string[] = [];
  let openerFile = "";
  const openerLog = () => openerFile;

  const control = <T = any>(method: string, path: string, body?: unknown): Promise<T> => platformControl<T>(ready, method, path, body);
  const plot = async (path: string) => (await fetch(`${plotOrigin}${path}`)).text();
  const shot = async (session: Session, name: string) => saveArtifact("account", `${name}.png`, await session.screenshot());
  const popoverText = `const r = document.querySelector('[role="region"][aria-label="Account"]'); return r ? r.textContent : null`;

  // Opens the main view for the CAD host's drawing (its VKPLOT command), then the account popover.
  async function openMainView(session: Session) {
    await recordEvents(session, ["shell-launch-intent"]);
    await host!.control("type", { text: "VKPLOT" });
    await waitForEvent(session, "the client's launch intent", (e) => e.event === "shell-launch-intent" && e.payload.target === "client", 30_000);
    await session.waitForScript("the main view", `return document.querySelector('[data-view="main"]') && !document.getElementById('startup-overlay') ? true : null`, 30_000);
  }
  const openedUrls = (): string[] =>
    existsSync(openerLog())
      ? readFileSync(openerLog(), "utf8").split("\n").filter(Boolean).map((line) => JSON.parse(line).target as string)
      : [];

  let stateDir: string | undefined;

  beforeAll(async () => {
    stateDir = join(process.env.TMPDIR ?? "/tmp", `pelvar-platform-${process.pid}-${Date.now()}`);
    mkdirSync(stateDir, { recursive: true, mode: 0o700 });
    // The default seed, with its release on offer: the account works beside an update notice.
    platform = start(platformBin, ["--state-dir", stateDir], { PATH: process.env.PATH, HOME: stateDir, PELVAR_TEST_RUN: process.env.PELVAR_TEST_RUN });
    const readyFile = join(stateDir, "ready.json");
    openerFile = join(stateDir, "opener.log");
    ready = await waitFor("the web platform stand-in", () => (existsSync(readyFile) ? JSON.parse(readFileSync(readyFile, "utf8")) : undefined), 30_000);
    world = await startShellDisplay({
      PELVAR_SHELL_EXECUTABLE: shell,
      PELVAR_PLATFORM_OVERRIDE_FILE: ready.overrideFile,
      NO_PROXY: "127.0.0.1,localhost",
      PELVAR_OPENER_LOG: openerFile,
    });
    ({ root, driver } = world);
  });

  afterAll(async () => {
    await host?.process.stop();
    await stopShellDisplay(world);
    await platform?.stop();
    if (stateDir) rmSync(stateDir, { recursive: true, force: true });
  });

  // A new shell process, once its page has the Plot service (which holds the stored sign-in).
  async function openShell(): Promise<Session> {
    const session = await driver.newSession(shell, ["--automation"]);
    try {
      await waitFor("the main window's webview", () => switchToWindow(session, "main").then(() => true), 30_000);
      // Past the start-up overlay once the page has mounted: the home view shows the Plot
      // service's origin, the main view the CAD client's drawing.
      await session.waitForScript(
        "the start-up to pass",
        `const home = document.querySelector('[data-testid="plot-origin"]');
         return !document.getElementById('startup-overlay') && ((home && home.textContent) || document.querySelector('[data-view="main"]')) ? true : null`,
        90_000,
      );
      return session;
    } catch (failure) {
      await session.screenshot().then((png) => saveArtifact("account", "start-up-failure.png", png)).catch(() => undefined);
      saveArtifact("account", "driver.log", driver.output());
      await session.delete().catch(() => undefined);
      throw failure;
    }
  }

  it("signs in through the browser and the deep link, shows the profile, stays signed in across a restart and signs out", async () => {
    let session = await openShell();
    try {
      await session.waitForScript("the main window to be presented", "return document.visibilityState === 'visible'", 30_000);
      plotOrigin = await waitForPlotOrigin(root.home);
      // The account lives in the main view, which a CAD client with a drawing opens; its
      // current-document page publishes the drawing's frames into this folder.
      const published = join(root.root, "published");
      const prefs = await fetch(`${plotOrigin}/api/userprefs/batch`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ saveDir: published, outputMode: "single" }),
      });
      expect(prefs.ok).toBe(true);
      host = startCadHost(cadHost, bundle, root.root, root.env, [threeFrames]);
      await waitForReadyClient(plotOrigin, host, 30_000);
      await openMainView(session);

      // The user: account button, Sign in; the shell opens the authorisation page.
      await session.click("#sidebar-dock button");
      await session.waitForScript("the signed-out popover", `return document.querySelector('[role="region"][aria-label="Account"]') ? true : null`, 10_000);
      saveArtifact("account", "popover-signed-out-light-en-US.png", await session.screenshot());
      await session.execute(`[...document.querySelectorAll('[role="region"][aria-label="Account"] button')].find((b) => b.textContent === 'Sign in').click(); return null;`);
      const authorize = await waitFor("the authorisation page to be opened", () => openedUrls().find((u) => u.includes("/oauth/authorize?")), 20_000);
      await session.waitForScript("the waiting dialog", `return document.getElementById('login-blocker-title')?.textContent === 'Continue in your browser' || null`, 10_000);
      saveArtifact("account", "sign-in-waiting-light-en-US.png", await session.screenshot());

      // The browser: the platform approves and hands back the deep link.
      const walk = await control<{ deepLink: string }>("POST", "/browser/follow", { url: authorize });
      expect(walk.deepLink).toMatch(/^vaskor-pelvar:\/\/auth\/callback\?code=/);
      secrets.push(new URL(walk.deepLink).searchParams.get("code")!);
      // The system delivers it to a second launch, which forwards it to the running shell.
      const second = start(shell, [walk.deepLink], root.env);
      expect(await second.exited).toBe(0);
      expect(second.output()).not.toContain(secrets[0]);

      await session.waitForScript("the dialog to close on sign-in", `return document.getElementById('login-blocker-title') ? null : true`, 30_000);
      await session.waitForScript("the signed-in account button", `return document.querySelector('#sidebar-dock button')?.getAttribute('aria-label')?.includes('alice@example.test') || null`, 20_000);
      await session.click("#sidebar-dock button");
      const shown = await session.waitForScript<string>("the profile in the popover", `const r = document.querySelector('[role="region"][aria-label="Account"]'); return r && r.textContent.includes('Alice Example') ? r.textContent : null`, 10_000);
      expect(shown).toContain("alice@example.test");
      expect(shown).toContain("12 sheets");
      saveArtifact("account", "popover-signed-in-light-en-US.png", await session.screenshot());
      const token = await waitFor("the refresh token in the Plot service", async () => (await plot("/api/userprefs/__platform_refresh_token")) || undefined, 10_000);
      secrets.push(token);

      const report = {
        jobId: "job_" + "0123456789abcdef".repeat(2),
        mode: "current_document",
        namingResults: [{ expression: "{Title}", result: "A-101.pdf" }],
        outputCount: 3,
        successCount: 2,
        failureCount: 1,
        durationMs: 1500,
        clientVersion: "1.0.1",
      };
      await invoke(session, "auth_report_print_job", { payload: report });
      const reports = await control<{ reports: Array<{ valid: boolean; payload: typeof report }> }>("GET", "/reports");
      expect(reports.reports).toEqual([expect.objectContaining({ valid: true, payload: report })]);

      // A publish of the drawing's three frames from the current-document page is reported
      // with its counts and one naming result per sheet.
      await session.click("#sidebar-dock button");
      await session.waitForScript("the popover to close", `return document.querySelector('[role="region"][aria-label="Account"]') ? null : true`, 10_000);
      await session.waitForScript(
        "the drawing's frames",
        `return document.querySelectorAll('[data-testid="current-document-page"] tbody tr').length === ${FRAMES} || null`,
        60_000,
      );
      await session.execute(
        `const b = [...document.querySelectorAll('button')].find((b) => (b.getAttribute('aria-label') || b.textContent || '').includes('Publish / Print'));
         b.setAttribute('data-e2e', 'publish'); return null;`,
      );
      await session.click('[data-e2e="publish"]');
      await session.waitForScript(
        "the publish to complete",
        `return [...document.querySelectorAll('[role="dialog"]')].some((d) => d.textContent.includes('Publish Complete')) || null`,
        120_000,
      );
      await shot(session, "published-light-en-US");
      // Signed in and after a publish, every secret of the run is in play: none may sit in the
      // page's storage, where any script of the page's origin could read it later.
      const connectionToken = plotTokenFor(plotOrigin);
      expect(connectionToken, "the Plot service's connection token").toBeTruthy();
      secrets.push(connectionToken!);
      const stored = await session.execute<string>(
        `return JSON.stringify([Object.entries(localStorage), Object.entries(sessionStorage)]);`,
      );
      for (const secret of secrets.filter(Boolean)) expect(stored.includes(secret), "the page's storage").toBe(false);
      const fromUi = await waitFor(
        "the print-job report of the publish",
        async () =>
          (await control<{ reports: Array<{ valid: boolean; payload: Record<string, any> }> }>("GET", "/reports")).reports.find(
            (r) => r.payload.jobId !== report.jobId,
          ),
        20_000,
      );
      expect(fromUi.valid).toBe(true);
      expect(fromUi.payload).toMatchObject({ mode: "current_document", outputCount: FRAMES, successCount: FRAMES, failureCount: 0, clientVersion: "1.0.1" });
      expect(fromUi.payload.jobId).toMatch(/^job_[0-9a-f]{32}$/);
      expect(fromUi.payload.namingResults).toHaveLength(FRAMES);
      // The results are the sheets' names as the rows show them: the files written, without their folder.
      expect(fromUi.payload.namingResults.map((n: { result: string }) => n.result).sort()).toEqual(
        Array.from({ length: FRAMES }, (_, i) => `three-frames-0${i + 1}.pdf`),
      );
      const pdfs = (readdirSync(published, { recursive: true }) as string[]).filter((f) => f.endsWith(".pdf"));
      expect(pdfs.map((f) => basename(f)).sort()).toEqual(
        Array.from({ length: FRAMES }, (_, i) => `three-frames-0${i + 1}.pdf`),
      );

      // A restart: the new process finds the stored refresh token through the Plot service.
      await session.delete();
      session = await openShell();
      const after = await invoke<Snapshot>(session, "auth_status", {}, 30_000);
      expect(after).toMatchObject({ authenticated: true, email: "alice@example.test", credentialPersistence: "local-sqlite" });
      // The seed's 12 sheets, the 2 of the direct report and the 3 published.
      expect((after.stats as { totalPrintedSheets: number }).totalPrintedSheets).toBe(12 + 2 + FRAMES);
      const rotated = await plot("/api/userprefs/__platform_refresh_token");
      expect(rotated).not.toBe(token);
      secrets.push(rotated);

      // The user sees it in the popover of the restarted shell, and signs out there.
      await session.waitForScript("the main window to be presented", "return document.visibilityState === 'visible'", 30_000);
      await openMainView(session);
      await session.waitForScript("the signed-in account button", `return document.querySelector('#sidebar-dock button')?.getAttribute('aria-label')?.includes('alice@example.test') || null`, 20_000);
      await session.click("#sidebar-dock button");
      const restarted = await session.waitForScript<string>(
        "the fresh profile in the popover",
        `const r = document.querySelector('[role="region"][aria-label="Account"]'); return r && r.textContent.includes('${12 + 2 + FRAMES} sheets') ? r.textContent : null`,
        30_000,
      );
      expect(restarted).toContain("Alice Example");
      expect(restarted).toContain("alice@example.test");
      await shot(session, "popover-after-restart-light-en-US");
      await session.execute(`[...document.querySelectorAll('[role="region"][aria-label="Account"] button')].find((b) => b.textContent === 'Sign out').setAttribute('data-e2e', 'sign-out'); return null;`);
      await session.click('[data-e2e="sign-out"]');
      await session.waitForScript("the signed-out account button", `return document.querySelector('#sidebar-dock button')?.getAttribute('aria-label')?.includes('alice@example.test') ? null : true`, 20_000);
      await session.click("#sidebar-dock button");
      expect(await session.waitForScript<string>("the signed-out popover", popoverText, 10_000)).toContain("Account sign-in");
      await shot(session, "popover-signed-out-after-sign-out-light-en-US");
      expect(await plot("/api/userprefs/__platform_refresh_token")).toBe("");
      expect(await invoke<Snapshot>(session, "auth_status")).toMatchObject({ authenticated: false, email: null });
    } catch (failure) {
      await session.screenshot().then((png) => saveArtifact("account", "failure.png", png)).catch(() => undefined);
      saveArtifact("account", "driver.log", driver.output());
      throw failure;
    } finally {
      await session.delete().catch(() => undefined);
    }
  }, 300_000);

  it("signs in with an e-mail code and with a password", async () => {
    const session = await openShell();
    try {
      const challenge = await invoke<{ email: string }>(session, "auth_request_email_code", { email: " Alice@Example.test " });
      expect(challenge.email).toBe("alice@example.test");
      const mail = await control<{ items: Array<{ code: string }> }>("GET", "/mailbox?email=alice@example.test");
      const code = mail.items[0]!.code;
      secrets.push(code);
      expect(await invoke<Snapshot>(session, "auth_verify_email_code", { code })).toMatchObject({ authenticated: true, email: "alice@example.test" });
      await expect(invoke(session, "auth_verify_email_code", { code })).rejects.toThrow("Request an email code first");

      const password = passwordOf("bob@example.test");
      secrets.push(password);
      const bob = await invoke<Snapshot>(session, "auth_password_login", { email: "bob@example.test", password });
      expect(bob).toMatchObject({ authenticated: true, email: "bob@example.test", displayName: "" });
      await invoke(session, "auth_logout");
    } finally {
      await session.delete().catch(() => undefined);
    }
  }, 180_000);

  it("leaves no code, password or token of these sign-ins in the shell's standard error or the platform's log", async () => {
    expect(secrets.filter(Boolean).length).toBeGreaterThanOrEqual(5);
    const log = JSON.stringify(await control("GET", "/log"));
    const shellErr = driver.output();
    const platformOut = platform.output();
    for (const secret of secrets.filter(Boolean)) {
      expect(log.includes(secret), "the platform's request log").toBe(false);
      expect(shellErr.includes(secret), "the shell's standard error").toBe(false);
      expect(platformOut.includes(secret), "the platform's own output").toBe(false);
    }
    expect(shellErr).not.toMatch(/auth\/callback\?code=/);
    // Every log file the shell, the Plot service, the CAD host and its plug-in wrote.
    const logs = (readdirSync(root.root, { recursive: true }) as string[])
      .filter((f) => /(^|\/)logs?\/|\.log$/i.test(f))
      .map((f) => join(root.root, f))
      .filter((f) => statSync(f).isFile());
    expect(logs.some((f) => f.endsWith("plot-service.log")), logs.join("\n")).toBe(true);
    for (const file of logs) {
      const text = readFileSync(file, "utf8");
      for (const secret of secrets.filter(Boolean)) expect(text.includes(secret), file).toBe(false);
    }
  });
});
