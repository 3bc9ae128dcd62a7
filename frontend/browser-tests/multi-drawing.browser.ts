import { copyFileSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { LOCALES, THEMES, type Theme } from "./support/fixture";
import { pdfsUnder, qpdf } from "./support/pdfs";
import { historyDetail, publishHistory, savePrefs } from "./support/plotApi";
import { openBatchPage, queueDrawings } from "./support/batchPage";
import { useStackWorld } from "./support/stackWorld";
import { waitForToast } from "./support/toasts";

// The multi-drawing batch on the real stack: the simulated CAD host with the built plug-in,
// the Plot service and the production build. Three drawings of three model-space frames, one
// of them already open in the CAD host with an edit of the user's (its fonts repaired), are
// queued through the file dialog and published; the batch closes only what it opened.
const FILE = "multi-drawing";
const FIXTURE = resolve(__dirname, "fixtures", "three-frames.dwg");
const FRAMES = 3;

interface HostDocument {
  doc: string;
  fileName: string;
  modified: boolean;
}

describe("multi-drawing batch", () => {
  const drawings: string[] = [];
  let opened = "";
  const world = useStackWorld(FILE, {
    drawings(home) {
      const dir = join(home, "drawings");
      mkdirSync(dir, { recursive: true });
      for (const name of ["A-plan.dwg", "B-open.dwg", "C-section.dwg"]) {
        const path = join(dir, name);
        copyFileSync(FIXTURE, path);
        drawings.push(path);
      }
      // The drawing the user has open carries a text style whose font is missing.
      opened = drawings[1]!;
      const open = JSON.parse(readFileSync(opened, "utf8")) as Record<string, unknown>;
      open.textStyles = [{ name: "Lonely", handle: "7F00", fileName: "missing-one.shx" }];
      writeFileSync(opened, JSON.stringify(open));
      return [opened];
    },
  });

  const setPrefs = (prefs: Record<string, string>) => savePrefs(world.plot, prefs);
  const documents = () => world.cad.control<HostDocument[]>("documents");
  const history = () => publishHistory(world.plot);
  const detail = (id: string) => historyDetail(world.plot, id);

  const open = (locale = "en-US", theme: Theme = "light") => openBatchPage(world, locale, theme);
  const queue = queueDrawings;
  const toast = (page: Page, text: string | RegExp) => waitForToast(page, text);
  const rowStatus = (page: Page, path: string) => page.locator("tbody tr", { hasText: path }).getAttribute("data-status");

  it("publishes every frame of each drawing, keeps the user's modified drawing open, closes the others and records one multi_dwg task", async () => {
    // The user's edit: the missing font repaired in the open drawing, not saved.
    expect((await world.plot.request("POST", `/api/proxy/${world.clientId}/fixmissingfonts`, "")).ok).toBe(true);
    expect((await documents()).find((d) => d.fileName === opened)?.modified).toBe(true);

    const out = join(world.plot.home, "out-batch");
    await setPrefs({ saveDir: out, outputMode: "single" });
    const page = await open();
    await queue(page, drawings);
    await world.fx.screenshot(page, "batch", "queued-light-en-US");
    await page.getByRole("button", { name: "Publish / Print (Ctrl+P)" }).click();
    await page.getByTestId("results-toast").waitFor({ timeout: 180_000 });
    expect(await page.getByTestId("results-toast").textContent()).toContain(`Published: ${3 * FRAMES}/${3 * FRAMES} sheets`);

    const pdfs = pdfsUnder(out);
    expect(pdfs).toHaveLength(3 * FRAMES);
    for (const pdf of pdfs) expect(() => qpdf("--check", pdf)).not.toThrow();
    for (const path of drawings) expect(await rowStatus(page, path)).toBe("printed");

    const docs = await documents();
    expect(docs.map((d) => d.fileName)).toEqual([opened]);
    expect(docs[0]!.modified).toBe(true);

    const [task] = await history();
    expect(task).toMatchObject({ taskKind: "multi_dwg", status: "success", totalDocuments: 3, totalFrames: 3 * FRAMES, successCount: 3 * FRAMES });
    const record = await detail(task!.id);
    expect(record.documents.map((d: Record<string, unknown>) => [d.dwgPath, d.status, d.frameTotal])).toEqual(
      drawings.map((path) => [path, "success", FRAMES]),
    );
  });

  it("goes on after a drawing that cannot be opened and reports it", async () => {
    const out = join(world.plot.home, "out-missing");
    await setPrefs({ saveDir: out, outputMode: "single" });
    const missing = join(world.plot.home, "drawings", "gone.dwg");
    const page = await open();
    await queue(page, [missing, drawings[0]!]);
    await page.getByRole("button", { name: "Publish / Print (Ctrl+P)" }).click();
    await page.getByTestId("results-toast").waitFor({ timeout: 120_000 });
    expect(await rowStatus(page, missing)).toBe("failed");
    expect(await rowStatus(page, drawings[0]!)).toBe("printed");
    expect(pdfsUnder(out)).toHaveLength(FRAMES);
    const [task] = await history();
    expect(task).toMatchObject({ taskKind: "multi_dwg", status: "partial", failureCount: 1, successCount: FRAMES });
    const record = await detail(task!.id);
    expect(record.documents[0]).toMatchObject({ status: "failed" });
    expect(String(record.documents[0].errorMessage)).toMatch(/^Error:/);
  });

  it("cancelling during the second drawing stops after its current step, closes what the batch opened and marks the rest cancelled", async () => {
    const out = join(world.plot.home, "out-cancel");
    await setPrefs({ saveDir: out, outputMode: "single" });
    const page = await open();
    const three = [drawings[0]!, drawings[2]!, join(world.plot.home, "drawings", "C-copy.dwg")];
    copyFileSync(FIXTURE, three[2]!);
    await queue(page, three);
    await world.plot.faults({ delay: { [`POST /api/proxy/${world.clientId}/extract`]: 2500 } });
    await page.getByRole("button", { name: "Publish / Print (Ctrl+P)" }).click();
    await expect.poll(() => rowStatus(page, three[1]!), { timeout: 120_000 }).toBe("printing");
    await page.getByRole("button", { name: "Abort Task" }).click();
    const confirm = page.getByRole("alertdialog");
    if (await confirm.count()) await confirm.getByRole("button").last().click();
    await expect.poll(() => rowStatus(page, three[1]!), { timeout: 60_000 }).toBe("cancelled");
    expect(await rowStatus(page, three[0]!)).toBe("printed");
    expect(await rowStatus(page, three[2]!)).toBe("pending");
    await expect.poll(async () => (await history())[0]?.status, { timeout: 30_000 }).toBe("cancelled");
    const [task] = await history();
    const record = await detail(task!.id);
    expect(record.documents.map((d: Record<string, unknown>) => d.status)).toEqual(["success", "cancelled", "not_started"]);
    expect(task).toMatchObject({ cancelledCount: 2, successCount: FRAMES });
    expect((await documents()).map((d) => d.fileName)).toEqual([opened]);
  });

  it("a dropped folder is scanned by the Plot service without following the folder links inside it", async () => {
    const root = join(world.plot.home, "dropped");
    const outside = join(world.plot.home, "elsewhere");
    mkdirSync(join(root, "sub"), { recursive: true });
    mkdirSync(outside, { recursive: true });
    for (const file of [join(root, "a.dwg"), join(root, "sub", "b.dxf"), join(outside, "o.dwg")]) writeFileSync(file, "d");
    symlinkSync(outside, join(root, "sub", "outside"));
    symlinkSync(root, join(root, "sub", "loop"));
    const notes = join(world.plot.home, "notes.txt");
    writeFileSync(notes, "n");
    world.fx.handlers.set("classify_dropped_paths", () => [{ path: root, kind: "directory" }, { path: notes, kind: "file" }]);
    const page = await open();
    await page.evaluate(
      (paths) => (window as any).__PELVAR_FAKE__.emit("pelvar://drag-drop", { type: "drop", paths, position: null }),
      [root, notes],
    );
    await expect.poll(() => page.locator("tbody tr").count()).toBe(2);
    const shown = await page.locator("tbody tr td:nth-child(4)").allTextContents();
    expect(shown.sort()).toEqual([join(root, "a.dwg"), join(root, "sub", "b.dxf")]);
    await toast(page, "Imported supported drawings; ignored 1 unsupported item(s), 0 folder(s) failed.");
  });

  for (const locale of LOCALES) {
    for (const theme of THEMES) {
      it(`the batch page empty, queued, with the drop overlay and the advanced panel in ${locale}, ${theme}`, async () => {
        const page = await open(locale, theme);
        const shot = (state: string) => world.fx.screenshot(page, "batch", `${state}-${theme}-${locale}`);
        await shot("empty");
        const many = Array.from({ length: 20 }, (_, i) => join(world.plot.home, "drawings", `Sheet ${String(i + 1).padStart(2, "0")}.dwg`));
        await queue(page, many);
        await page.locator("tbody tr").nth(2).click();
        await shot("queued");
        await page.evaluate(() => (window as any).__PELVAR_FAKE__.emit("pelvar://drag-drop", { type: "enter", paths: [], position: null }));
        await page.locator("[role=status]", { hasText: /DWG\/DXF/ }).first().waitFor();
        await shot("drop-overlay");
        await page.evaluate(() => (window as any).__PELVAR_FAKE__.emit("pelvar://drag-drop", { type: "leave", paths: [], position: null }));
        await page.locator("[data-advanced-config-trigger]").click();
        await page.locator("[data-advanced-config-panel]").waitFor();
        await shot("advanced-panel");
        await page.locator("[data-advanced-config-panel] [role=combobox]").nth(2).click();
        await page.locator('[role="listbox"]').waitFor();
        await shot("rule-menu");
      });
    }
  }
});
