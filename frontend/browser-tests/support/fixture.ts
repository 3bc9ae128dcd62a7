import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { expect } from "vitest";

import { artifactsDir, saveScreenshot } from "./artifacts";
import { waitForSettled } from "./settled";
import { recordToasts } from "./toasts";
import { launchChromium, type ChromiumSession } from "./chromium";
import { fakeBridgeScript } from "./fakeBridgeScript";
import { plotBinary, startPlotService, type PlotService } from "./plotService";
import { SHARED_REFUSAL, type SharedWorld } from "./sharedWorld";
import { distDir, startStaticServer, type StaticServer } from "./staticServer";
import { expectScreenPasses } from "./visualChecks";

export { distDir };

/** The looks every screen is shot in. */
export const LOCALES = ["en-US", "zh-CN", "zh-TW"] as const;
export const THEMES = ["light", "dark"] as const;
export type Theme = (typeof THEMES)[number];

export interface MainWindowOptions {
  /** The stored locale the shell answers at boot; en-US unless given. */
  locale?: string;
  /** The emulated colour scheme, which the default "system" theme follows; light unless given. */
  theme?: Theme;
  /** A CAD client whose workspace is entered from the home page, once its drawing is ready. */
  client?: string;
  /** A destination card of that workspace's start page, opened once it is entered. */
  destination?: string;
}

/** The Plot service binary the tier tests against; without it a Plot-backed file fails at once. */
function requirePlotBinary(): void {
  if (!plotBinary()) {
    throw new Error("PELVAR_TEST_PLOT_BIN is not set: run the browser tier through scripts/test, which builds it");
  }
}

export type NodeHandler = (args: any, page: Page) => unknown | Promise<unknown>;

export interface FixturePage {
  page: Page;
  label: "main" | "updater";
  console: string[];
  /** The fake bridge's call log, read from the page. */
  calls(): Promise<Array<{ cmd: string; args: unknown }>>;
  /** Pushes a shell event to the page's listeners. */
  emit(event: string, payload?: unknown): Promise<void>;
}

export interface BrowserFixture {
  server: StaticServer;
  plot: PlotService | null;
  browser: ChromiumSession;
  /** Node-side answers of application commands, shared by every page. */
  handlers: Map<string, NodeHandler>;
  /**
   * Opens a window. The workflow chooser, which a fresh install offers on the first home
   * entry, is marked as chosen unless `offerOnboarding` is set, so it covers no other test.
   */
  openPage(label?: "main" | "updater", options?: { offerOnboarding?: boolean }): Promise<FixturePage>;
  /**
   * Opens the main window at the design's 1200 × 800 in a locale and theme, and waits until
   * the start-up overlay is gone and the page shows that locale and theme.
   */
  openMain(options?: MainWindowOptions): Promise<Page>;
  /** Stops the running service (if any) and starts a new instance in the same HOME. */
  restartPlot(): Promise<PlotService>;
  stopPlot(): Promise<void>;
  screenshot(page: Page, test: string, state: string): Promise<string>;
  saveFailure(test: string): Promise<void>;
  teardown(failed: boolean): Promise<void>;
}

/** Waits until the page shows the locale (the root's `lang`) and the theme (the root's "dark" mark). */
export async function waitForLook(page: Page, locale: string, theme: Theme): Promise<void> {
  await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe(locale);
  await page.locator(theme === "dark" ? "html.dark" : "html:not(.dark)").waitFor();
}

export function launchIntent(revision = 1, over: Record<string, unknown> = {}) {
  return { revision, target: "home", clientId: null, clientName: null, route: null, source: "startup", ...over };
}

export interface FixtureOptions {
  /** Without the Plot service. */
  plot?: boolean;
  /** The worker's shared services, in place of the file's own static server and Plot service. */
  shared?: SharedWorld | null;
}

export async function startFixture(file: string, options: FixtureOptions = {}): Promise<BrowserFixture> {
  if (options.plot !== false) requirePlotBinary();
  const shared = options.plot === false ? null : (options.shared ?? null);
  const server = shared?.server ?? (await startStaticServer(distDir));
  let plot = options.plot === false ? null : (shared?.plot ?? (await startPlotService(server.origin)));
  const home = plot?.home ?? null;
  const browser = await launchChromium();
  const script = await fakeBridgeScript();
  const pages: FixturePage[] = [];
  const handlers = new Map<string, NodeHandler>();

  const defaults: Record<string, NodeHandler> = {
    get_launch_intent: () => launchIntent(1),
    present_launch_intent: () => null,
    get_boot_preferences: () => ({ locale: "en-US", hasStoredLocale: true, canMigrateFromSqlite: false }),
    save_boot_locale: () => null,
    ensure_plot_service: () => {
      if (!plot || !plot.running()) throw "Plot service did not become healthy";
      return plot.descriptor;
    },
    get_plot_service_status: async () => {
      if (!plot || !plot.running()) {
        return { running: false, instanceId: "", pid: 0, port: 0, origin: "", serviceVersion: "", startedAt: "", cadClientCount: 0, cadPluginStatus: "installed" };
      }
      const d = plot.descriptor;
      const health = await plot.health();
      return {
        running: true, instanceId: d.instanceId, pid: d.pid, port: d.port, origin: d.origin,
        serviceVersion: d.serviceVersion, startedAt: d.startedAt,
        cadClientCount: Number(health.cadClientCount ?? 0), cadPluginStatus: "installed",
      };
    },
  };

  await browser.context.exposeBinding("__pelvarNodeInvoke", async ({ page }, cmd: string, args: unknown) => {
    const handler = handlers.get(cmd) ?? defaults[cmd];
    if (!handler) return { ok: false, error: `command ${cmd} not found` };
    try {
      return { ok: true, value: (await handler(args, page)) ?? null };
    } catch (e) {
      return { ok: false, error: typeof e === "string" ? e : e instanceof Error ? e.message : String(e) };
    }
  });

  const fixture: BrowserFixture = {
    server,
    get plot() {
      return plot;
    },
    browser,
    handlers,
    async openPage(label = "main", { offerOnboarding = false } = {}) {
      const page = await browser.context.newPage();
      const lines: string[] = [];
      page.on("console", (m) => lines.push(`[${m.type()}] ${m.text()}`));
      page.on("pageerror", (e) => lines.push(`[pageerror] ${e.message}`));
      await page.addInitScript({ content: `window.__PELVAR_FAKE_CONFIG__ = ${JSON.stringify({ label })};\n${script}` });
      await page.addInitScript(recordToasts);
      if (!offerOnboarding) {
        await page.addInitScript(() => {
          try {
            localStorage.setItem("draftory_onboarding_completed", "true");
          } catch {
            // A page without storage shows the chooser; no test of that kind uses this.
          }
        });
      }
      const fp: FixturePage = {
        page,
        label,
        console: lines,
        calls: () =>
          page.evaluate(() =>
            ((window as unknown as { __PELVAR_FAKE__: { calls: Array<{ cmd: string; args: unknown }> } }).__PELVAR_FAKE__.calls).map(
              (c) => ({ cmd: c.cmd, args: c.args }),
            ),
          ),
        emit: (event, payload) =>
          page.evaluate(
            ([e, p]) => (window as unknown as { __PELVAR_FAKE__: { emit(e: string, p: unknown): void } }).__PELVAR_FAKE__.emit(e as string, p),
            [event, payload ?? null] as const,
          ),
      };
      pages.push(fp);
      await page.goto(`${server.origin}/index.html`);
      return fp;
    },
    async openMain({ locale = "en-US", theme = "light", client, destination } = {}) {
      handlers.set("get_boot_preferences", () => ({ locale, hasStoredLocale: true, canMigrateFromSqlite: false }));
      const { page } = await fixture.openPage("main");
      await page.emulateMedia({ colorScheme: theme, reducedMotion: "reduce" });
      await page.setViewportSize({ width: 1200, height: 800 });
      await page.locator("#startup-overlay").waitFor({ state: "detached" });
      await waitForLook(page, locale, theme);
      if (client !== undefined) {
        await page.locator(`[data-client-id="${client}"][data-document-ready="true"]`).click();
        await page.locator('[data-view="main"]').waitFor();
      }
      if (destination !== undefined) await page.locator(`[data-destination="${destination}"]`).click();
      return page;
    },
    async restartPlot() {
      if (shared) throw new Error(SHARED_REFUSAL);
      if (plot?.running()) await plot.stop();
      plot = await startPlotService(server.origin, home ?? undefined);
      return plot;
    },
    async stopPlot() {
      if (shared) throw new Error(SHARED_REFUSAL);
      if (plot?.running()) {
        const code = await plot.stop();
        if (code !== 0) throw new Error(`the Plot service exited with status ${code}`);
      }
    },
    // Every shot is also judged: contrast, covered texts, overflow, cut texts, raw keys, faces.
    screenshot: async (page, test, state) => {
      await waitForSettled(page);
      const path = await saveScreenshot(page, file, `${test}-${state}`);
      await expectScreenPasses(page, `${file}/${test}-${state}`);
      return path;
    },
    async saveFailure(test) {
      const dir = artifactsDir(file);
      for (const [i, p] of pages.entries()) {
        if (p.page.isClosed()) continue;
        const name = `${test}-failure-${p.label}-${i}`;
        await p.page.screenshot({ path: join(dir, `${name}.png`), fullPage: true }).catch(() => {});
        writeFileSync(join(dir, `${name}.console.txt`), p.console.join("\n"));
        const calls = await p.calls().catch(() => []);
        writeFileSync(join(dir, `${name}.calls.json`), JSON.stringify(calls, null, 2));
      }
      const posts = await server.readAppLog().catch((e: unknown) => [`could not read the posts: ${String(e)}`]);
      writeFileSync(join(dir, `${test}-failure-applog.json`), JSON.stringify(posts, null, 2));
      writeFileSync(join(dir, `${test}-failure-plot-stderr.txt`), `HOME kept at ${home}\n${plot?.stderr() ?? ""}`);
    },
    async teardown(failed) {
      await browser.close();
      // The shared services go back to the worker's runner, which checks them and keeps a
      // failed file's HOME.
      if (shared) return shared.release(failed);
      let stopError: unknown = null;
      try {
        await fixture.stopPlot();
      } catch (e) {
        stopError = e;
      }
      await server.close();
      if (home && !failed && !stopError) rmSync(home, { recursive: true, force: true });
      if (stopError) throw stopError;
    },
  };
  return fixture;
}
