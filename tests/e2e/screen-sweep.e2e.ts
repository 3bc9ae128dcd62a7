import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { describe, expect, it } from "vitest";

import { catalogueKeys, focusedWithoutRing, pageFindings, type PageFindings } from "../../frontend/browser-tests/support/pageChecks";

import { saveArtifact } from "./support/artifacts";
import { startCadHost } from "./support/cadHost";
import { requiredEnv } from "./support/environment";
import { waitFor } from "./support/processes";
import { saveFailure, screenshotNow, stillScreen, waitForPlotOrigin, waitForReadyClient, type CadClient } from "./support/mainWindow";
import { switchToWindow } from "./support/shell-page";
import { useShellWorld } from "./support/shellWorld";
import type { Session } from "./support/webdriver";

// Every page of the main window in the real shell's window, in the three languages and both
// themes, each set on the appearance page as a user sets them: the diagnostics dashboard,
// home, the three publishing pages, the history with a recorded run and the three settings
// pages. The shots are saved as <screen>-<theme>-<locale>.png for a reviewer to look at; the
// test itself checks that each page is in the language and theme asked for, and runs on every
// screen the checks the browser screenshots run (contrast, fixed layers over what the user
// reads, overflow, cut texts without a tooltip, raw keys), plus the focus rings of the home
// page. The face check is left to the browser tier: only chromium's DevTools protocol names
// the fonts a text was drawn with.
const shell = requiredEnv("PELVAR_TEST_SHELL_BIN");
const cadHost = requiredEnv("PELVAR_TEST_CADHOST_BIN");
const bundle = requiredEnv("PELVAR_TEST_PLUGIN_BUNDLE");
const FILE = "screen-sweep";

// In the order of the appearance page's menus.
const LOCALES = [
  { code: "en-US", option: 2 },
  { code: "zh-CN", option: 0 },
  { code: "zh-TW", option: 1 },
] as const;
const THEMES = [
  { name: "light", option: 1 },
  { name: "dark", option: 2 },
] as const;

const pageIs = (name: string) => `const p = document.querySelector("[data-page]"); return p && p.getAttribute("data-page") === "${name}"`;

// Each home destination, the page it opens and what shows that the page has its content.
const DESTINATIONS: ReadonlyArray<{ id: string; screen: string; ready: string }> = [
  { id: "model_current", screen: "current-document", ready: `return document.querySelectorAll("[data-row-id]").length > 0` },
  { id: "model_batch", screen: "batch", ready: pageIs("model-single") },
  { id: "sheetset", screen: "sheet-set", ready: pageIs("sheetset") },
  { id: "history", screen: "history", ready: `return !!document.querySelector("[data-task-id]")` },
  { id: "settings_print", screen: "settings-print", ready: `const p = document.querySelector('[data-settings-page="print"]'); return !!p && p.querySelectorAll('[role="combobox"]').length === 3` },
  { id: "settings_rules", screen: "settings-rules", ready: `return !!document.querySelector('[data-settings-page="rules"]')` },
  { id: "settings_appearance", screen: "settings-appearance", ready: `return document.querySelectorAll('[data-settings-page="appearance"] [role="combobox"]').length === 2` },
];

// One finished run in the history, so that the history page shows a task card.
function historyTask(clientId: string): Record<string, unknown> {
  const id = "publish-sweep-1";
  return {
    id, clientId, taskKind: "current_document", status: "success",
    startedAt: "2026-12-16T08:00:00.000Z", completedAt: "2026-12-16T08:00:09.000Z",
    outputRoot: "/jobs/out", openTarget: "/jobs/out/model-frames", printer: "DWG To PDF.pc3", outputMode: "single",
    styleStrategy: "follow_system", styleValue: "monochrome.ctb", paperStrategy: "follow_match", paperValue: "",
    namingTemplateId: "", namingTemplateName: "Drawing Folder", pathExpression: "[frame.dwgname]",
    fileExpression: "[frame.dwgname]-[frame.index]", pageExpression: "", totalDocuments: 1, totalFrames: 2,
    successCount: 2, failureCount: 0, cancelledCount: 0, historySaveWarning: false, isLegacy: false,
    documents: [{
      id: `${id}-dwg-1`, ordinal: 0, dwgName: "model-frames.dwg", dwgPath: "/jobs/model-frames.dwg", status: "success",
      frameTotal: 2, successCount: 2, failureCount: 0, cancelledCount: 0, errorMessage: "",
      artifacts: [1, 2].map((i) => ({
        id: `file-${i}`, directoryPath: "/jobs/out/model-frames", fileName: `model-frames-${i}.pdf`,
        fullPath: `/jobs/out/model-frames/model-frames-${i}.pdf`, status: "generated",
        pages: [{ id: `page-${i}`, frameIndex: i, name: `model-frames-${i}`, paper: "ISO_A3", status: "generated" }],
      })),
    }],
  };
}

const CATALOGUE_KEYS = catalogueKeys(
  JSON.parse(readFileSync(resolve(__dirname, "../../frontend/frame/messages/en-US/common.json"), "utf8")),
).filter((key) => key.includes("."));
const NO_FINDINGS: PageFindings = { contrast: [], covered: [], overflow: [], ellipsis: [], rawKeys: [] };

// The in-page checks travel as their source, as a browser driver sends a function.
const findingsNow = (session: Session) =>
  session.execute<PageFindings>(`return (${pageFindings.toString()})(arguments[0]);`, [CATALOGUE_KEYS]);

/** Tabs through the page from its start and names every focused control without a ring. */
async function focusRingsNow(session: Session, presses: number): Promise<string[]> {
  await session.execute(`document.activeElement && document.activeElement.blur(); return null;`);
  const findings = new Set<string>();
  for (let i = 0; i < presses; i++) {
    await session.press("\uE004");
    const finding = await session.execute<string | null>(`return (${focusedWithoutRing.toString()})();`);
    if (finding) findings.add(finding);
  }
  return [...findings];
}

interface Shown {
  lang: string;
  dark: boolean;
  overflow: number;
  // How far the page's heading starts below the title bar (null: the page has none).
  headingGap: number | null;
  // How far a settings page's heading is set in from the settings title (null elsewhere).
  settingsIndent: number | null;
}

const shownNow = (session: Session) =>
  session.execute<Shown>(
    `const top = (el) => el.getBoundingClientRect();
     const bar = document.querySelector("header");
     const heading = document.querySelector("[data-page] h1, #diagnostics-dashboard h1");
     const settingsTitle = document.getElementById("settings-title");
     const settingsHeading = document.querySelector("[data-settings-page] h1, [data-settings-page] h2");
     return { lang: document.documentElement.lang, dark: document.documentElement.classList.contains("dark"),
              overflow: document.documentElement.scrollWidth - window.innerWidth,
              headingGap: heading && bar ? Math.round(top(heading).top - top(bar).bottom) : null,
              settingsIndent: settingsTitle && settingsHeading ? Math.round(top(settingsHeading).left - top(settingsTitle).left) : null };`,
  );

describe("every page in three languages and two themes", () => {
  const world = useShellWorld(FILE);

  it("shoots each page in each language and theme", async () => {
    const { root, driver } = world;
    const session = await driver.newSession(shell, ["--automation"]);
    const shots: string[] = [];
    try {
      await waitFor("the main window's webview", () => switchToWindow(session, "main").then(() => true), 30_000);
      const origin = await waitForPlotOrigin(root.home);
      const host = startCadHost(cadHost, bundle, join(root.root, "cad"), root.env, ["model-frames.dwg"]);
      world.hosts.push(host);
      const client: CadClient = await waitForReadyClient(origin, host);
      const seeded = await fetch(`${origin}/api/publish-history/tasks`, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify(historyTask(client.clientId)),
      });
      expect(seeded.ok, await seeded.text()).toBe(true);
      await session.execute(`localStorage.setItem("draftory_onboarding_completed", "true"); return null;`);

      const dashboardReady = `return !document.getElementById("startup-overlay") &&
        !!document.querySelector('[data-client-id="${client.clientId}"][data-document-ready="true"] button')`;
      const enterHome = async () => {
        await session.click(`[data-client-id="${client.clientId}"] button`);
        await session.waitForScript("the home page", `return !!document.getElementById("client-console-title")`, 30_000);
      };
      const goHome = async () => {
        await session.click('#sidebar-dock button[data-tab="console"]');
        await session.waitForScript("the home page", `return !!document.getElementById("client-console-title")`, 15_000);
      };
      const pick = async (menu: number, option: number) => {
        await session.execute(`document.querySelectorAll('[data-settings-page="appearance"] [role="combobox"]')[${menu}].click(); return null;`);
        await session.waitForScript("the open menu", `return document.querySelectorAll('[role="listbox"] [role="option"]').length > ${option}`);
        await session.execute(`document.querySelectorAll('[role="listbox"] [role="option"]')[${option}].click(); return null;`);
        await session.waitForScript("the menu to close", `return !document.querySelector('[role="listbox"]')`);
      };

      await session.waitForScript("the client on the dashboard", dashboardReady, 60_000);
      await enterHome();
      for (const theme of THEMES) {
        for (const locale of LOCALES) {
          const variant = `${theme.name}-${locale.code}`;
          const shot = async (screen: string) => {
            await stillScreen(session);
            const { headingGap, settingsIndent, ...shown } = await shownNow(session);
            expect(shown, `${screen}-${variant}`).toEqual({ lang: locale.code, dark: theme.name === "dark", overflow: 0 });
            // Page content keeps its padding below the title bar; settings pages share one column.
            if (headingGap !== null) expect(headingGap, `${screen}-${variant}: heading below the title bar`).toBeGreaterThanOrEqual(16);
            if (settingsIndent !== null) expect(settingsIndent, `${screen}-${variant}: settings heading indent`).toBe(0);
            shots.push(saveArtifact(FILE, `${screen}-${variant}.png`, await screenshotNow(session)));
            expect.soft(await findingsNow(session), `the checks of ${screen}-${variant}`).toEqual(NO_FINDINGS);
          };

          // The language and the theme, set on the appearance page.
          await session.click('[data-destination="settings_appearance"]');
          await session.waitForScript("the appearance page", DESTINATIONS.at(-1)!.ready, 15_000);
          await pick(0, locale.option);
          await session.waitForScript(`the ${locale.code} texts`, `return document.documentElement.lang === "${locale.code}"`);
          await pick(1, theme.option);
          await session.waitForScript(`the ${theme.name} theme`, `return document.documentElement.classList.contains("dark") === ${theme.name === "dark"}`);

          // A new page load starts on the dashboard, in the stored language and theme.
          await session.execute("location.reload(); return null;");
          await waitFor("the reloaded main window", () => switchToWindow(session, "main").then(() => true), 30_000);
          await session.waitForScript("the dashboard after the reload", dashboardReady, 60_000);
          await shot("diagnostics");
          await enterHome();
          await shot("home");
          expect.soft(await focusRingsNow(session, 16), `focus rings on home-${variant}`).toEqual([]);

          for (const destination of DESTINATIONS) {
            await goHome();
            await session.click(`[data-destination="${destination.id}"]`);
            await session.waitForScript(`the ${destination.screen} page`, destination.ready, 30_000);
            await shot(destination.screen);
          }
          await goHome();
        }
      }
      expect(shots).toHaveLength(THEMES.length * LOCALES.length * (DESTINATIONS.length + 2));
    } catch (failure) {
      await saveFailure(session, (name, bytes) => saveArtifact(FILE, name, bytes), driver.output());
      throw failure;
    } finally {
      await session.delete().catch(() => undefined);
    }
  }, 600_000);
});
