import { copyFileSync, mkdirSync } from "node:fs";
import { basename, join, resolve } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { launchIntent, THEMES, type Theme } from "./support/fixture";
import { pdfsUnder } from "./support/pdfs";
import { plotJson, savePrefs } from "./support/plotApi";
import { useStackWorld } from "./support/stackWorld";

// The Sheet Name column of the current-document page on the real stack: a drawing of three
// frames, each with a title block whose DRAWING_NO attribute differs. The column shows the
// names the publish writes, for the active rule, and follows the rule and the selection.
const FILE = "naming-preview";
const FIXTURE = resolve(__dirname, "fixtures", "titled-frames.dwg");
const RULE = "tpl-preview-test";

describe("naming preview of the current-document page", () => {
  const world = useStackWorld(FILE, {
    drawings(home) {
      mkdirSync(join(home, "drawings"), { recursive: true });
      const drawing = join(home, "drawings", "titled-frames.dwg");
      copyFileSync(FIXTURE, drawing);
      return [drawing];
    },
    async reset(w) {
      await plotJson(w.plot, "PUT", "/api/templates/tpl-default/default");
    },
  });

  /** Makes a model rule with this file formula the default, as the rules page does. */
  async function useRule(formula: string): Promise<void> {
    const existing = await plotJson<Array<{ id: string }>>(world.plot, "GET", "/api/templates");
    const rule = { id: RULE, name: "Preview test", publishTarget: "model", outputMode: "single", singleFileFormula: formula, singlePathFormula: "" };
    if (existing.some((t) => t.id === RULE)) await plotJson(world.plot, "PUT", `/api/templates/${RULE}`, rule);
    else await plotJson(world.plot, "POST", "/api/templates", rule);
    await plotJson(world.plot, "PUT", `/api/templates/${RULE}/default`);
  }

  async function open(theme: Theme = "light"): Promise<Page> {
    world.fx.handlers.set("get_launch_intent", () =>
      launchIntent(1, { target: "client", clientId: world.clientId, clientName: "AutoCAD", route: "model-current", source: "deep-link" }),
    );
    const page = await world.fx.openMain({ locale: "en-US", theme });
    await page.getByTestId("current-document-page").waitFor();
    await expect.poll(() => page.locator("[data-testid=current-document-page] tbody tr").count(), { timeout: 30_000 }).toBe(3);
    return page;
  }

  const sheetNames = (page: Page) => page.locator("[data-testid=current-document-page] tbody tr td:nth-child(3)").allTextContents();

  async function publish(page: Page): Promise<void> {
    await page.getByRole("button", { name: "Publish / Print (Ctrl+P)" }).click();
    await page.getByRole("dialog", { name: /Publish Complete/ }).waitFor({ timeout: 60_000 });
  }

  it.each([
    ["a rule of title-block attributes", "[Block::TB::DRAWING_NO]-[frame.dwgname]", ["A-101-titled-frames.pdf", "A-102-titled-frames.pdf", "A-103-titled-frames.pdf"]],
    ["a rule that gives every frame one name", "SAME", ["SAME.pdf", "SAME (2).pdf", "SAME (3).pdf"]],
  ])("with %s the Sheet Name column holds the names of the files the publish writes", async (_label, formula, expected) => {
    const out = join(world.home, `out-${expected[0]!.slice(0, 4)}`);
    await savePrefs(world.plot, { saveDir: out, outputMode: "single" });
    await useRule(formula);
    const page = await open();
    await expect.poll(() => sheetNames(page), { timeout: 20_000 }).toEqual(expected);
    await publish(page);
    expect(pdfsUnder(out).map((p) => basename(p)).sort()).toEqual([...expected].sort());
    expect(await sheetNames(page)).toEqual(expected);
  });

  it("the names follow the selection: the selected frames show the names their own publish writes", async () => {
    const out = join(world.home, "out-selected");
    await savePrefs(world.plot, { saveDir: out, outputMode: "single" });
    await useRule("SAME");
    const page = await open();
    await expect.poll(() => sheetNames(page), { timeout: 20_000 }).toEqual(["SAME.pdf", "SAME (2).pdf", "SAME (3).pdf"]);
    const name = (i: number) => page.locator("tbody tr").nth(i).locator("td").nth(2);
    await name(1).click();
    await name(2).click({ modifiers: ["Shift"] });
    await expect.poll(() => sheetNames(page), { timeout: 20_000 }).toEqual(["SAME.pdf", "SAME.pdf", "SAME (2).pdf"]);
    await publish(page);
    expect(pdfsUnder(out).map((p) => basename(p)).sort()).toEqual(["SAME (2).pdf", "SAME.pdf"]);
  });

  for (const theme of THEMES) {
    it(`the page with its preview names, ${theme}`, async () => {
      await savePrefs(world.plot, { outputMode: "single" });
      await useRule("[Block::TB::DRAWING_NO]-[frame.dwgname]");
      const page = await open(theme);
      await expect.poll(() => sheetNames(page), { timeout: 20_000 }).toEqual([
        "A-101-titled-frames.pdf",
        "A-102-titled-frames.pdf",
        "A-103-titled-frames.pdf",
      ]);
      await world.fx.screenshot(page, "current-document", `preview-names-${theme}-en-US`);
    });
  }
});
