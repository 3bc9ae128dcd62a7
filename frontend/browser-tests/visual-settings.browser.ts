import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { LOCALES, THEMES, type Theme } from "./support/fixture";
import { useStackWorld } from "./support/stackWorld";

// The settings pages against the real Plot service and the simulated CAD host with the
// built plug-in: printers, papers and styles come from the host; every change is saved to
// the Plot service's preferences and shown again by a new page.
const FILE = "visual-settings";

describe("settings pages", () => {
  const world = useStackWorld(FILE, { drawings: () => ["titleblock.dwg"] });

  async function openSettings(locale: string, theme: Theme): Promise<Page> {
    let savedLocale = locale;
    world.fx.handlers.set("get_boot_preferences", () => ({ locale: savedLocale, hasStoredLocale: true, canMigrateFromSqlite: false }));
    world.fx.handlers.set("save_boot_locale", (args: { locale: string }) => {
      savedLocale = args.locale;
      return null;
    });
    const { page } = await world.fx.openPage("main");
    await page.evaluate(() => {
      localStorage.clear();
      localStorage.setItem("draftory_onboarding_completed", "true");
    });
    await page.emulateMedia({ colorScheme: theme, reducedMotion: "reduce" });
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.reload();
    await page.locator("#startup-overlay").waitFor({ state: "detached" });
    await page.locator(`[data-client-id="${world.clientId}"][data-document-ready="true"]`).click();
    await page.locator('[data-view="main"]').waitFor();
    await page.locator('#sidebar-dock button[data-tab="settings"]').click();
    await page.locator('[data-settings-page="print"]').waitFor();
    await page.getByRole("combobox").first().waitFor();
    return page;
  }

  const prefs = async () => (await (await world.plot.request("GET", "/api/userprefs")).json()) as Record<string, unknown>;

  for (const locale of LOCALES) {
    for (const theme of THEMES) {
      it(`print, rules and appearance pages in ${locale}, ${theme}`, async () => {
        const page = await openSettings(locale, theme);
        const shot = (state: string) => world.fx.screenshot(page, "settings", `${state}-${theme}-${locale}`);
        await expect.poll(() => page.locator('[data-settings-page="print"] [role=combobox]').count()).toBe(3);
        await shot("print");
        await page.locator('[data-settings-page="print"] [role=combobox]').first().click();
        await page.getByRole("listbox").waitFor();
        await shot("print-printer-menu");
        await page.keyboard.press("Escape");
        await page.locator('[data-settings-page="print"] input').first().focus();
        await shot("print-recent-folders");
        await page.keyboard.press("Escape");

        await page.getByRole("tab").nth(1).click();
        await page.locator('[data-settings-page="rules"]').waitFor();
        await page.waitForTimeout(300);
        await shot("rules");
        await page.getByRole("tab").nth(2).click();
        await page.locator('[data-settings-page="appearance"] [role=combobox]').nth(1).waitFor();
        await shot("appearance");
      });
    }
  }

  it("saves printer, paper, style, folder and output mode to the Plot service and shows them again after a reload", async () => {
    const page = await openSettings("en-US", "light");
    const print = page.locator('[data-settings-page="print"]');
    const printer = print.getByRole("combobox", { name: "Printer" });
    await expect.poll(() => printer.textContent()).toContain("DWG To PDF.pc3");

    await printer.click();
    await page.getByRole("option", { name: "Stand-in PDF Writer.pc3" }).click();
    // The printer and the paper it implies are saved together.
    await expect.poll(async () => (await prefs()).printer).toBe("Stand-in PDF Writer.pc3");
    const paper = (await prefs()).paper as string;
    expect(paper).not.toBe("");

    const styleBox = print.getByRole("combobox", { name: "Plot Style" });
    await styleBox.click();
    const styles = page.getByRole("option");
    const lastStyle = (await styles.last().textContent())!.trim();
    await styles.last().click();
    await expect.poll(async () => (await prefs()).style).toBe(lastStyle);

    const folder = print.getByRole("textbox", { name: "Output Folder" });
    await folder.fill("/srv/pdf out");
    await folder.blur();
    await print.getByRole("radio", { name: "Merged Multi-page PDF" }).click();
    await expect.poll(async () => {
      const p = await prefs();
      return [p.save_dir ?? p.saveDir, p.output_mode ?? p.outputMode];
    }).toEqual(["/srv/pdf out", "merge"]);
    await expect.poll(() => print.getByRole("status").textContent()).toContain("Changes saved automatically.");

    const reopened = await openSettings("en-US", "light");
    const again = reopened.locator('[data-settings-page="print"]');
    await expect.poll(() => again.getByRole("combobox", { name: "Printer" }).textContent()).toContain("Stand-in PDF Writer.pc3");
    expect(await again.getByRole("combobox", { name: "Plot Style" }).textContent()).toContain(lastStyle);
    expect(await again.getByRole("textbox", { name: "Output Folder" }).inputValue()).toBe("/srv/pdf out");
    expect(await again.getByRole("radio", { name: "Merged Multi-page PDF" }).getAttribute("aria-checked")).toBe("true");
  });

  it("applies a language and a theme at once and keeps them for the next page", async () => {
    const page = await openSettings("en-US", "light");
    await page.getByRole("tab", { name: "Language & Appearance" }).click();
    await page.getByRole("combobox", { name: "Select appearance theme" }).click();
    await page.getByRole("option", { name: "Dark" }).click();
    await page.locator("html.dark").waitFor();
    await expect.poll(async () => (await prefs()).ui_theme ?? (await prefs()).themeMode).toBe("dark");
    await page.getByRole("combobox", { name: "Select interface language" }).click();
    await page.getByRole("option", { name: "繁體中文" }).click();
    await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe("zh-TW");
    await expect.poll(async () => (await prefs()).ui_language ?? (await prefs()).language).toBe("zh-TW");
    await page.getByRole("tab", { name: "語言與外觀" }).waitFor();
  });
});
