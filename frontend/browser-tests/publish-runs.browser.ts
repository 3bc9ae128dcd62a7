import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { describe, expect, it } from "vitest";

import { pdfsUnder, qpdf } from "./support/pdfs";
import { historyDetail, publishHistory, savePrefs, type Json } from "./support/plotApi";
import { launchIntent, LOCALES, THEMES } from "./support/fixture";
import { openBatchPage, queueDrawings } from "./support/batchPage";
import { useStackWorld } from "./support/stackWorld";
import { waitForToast } from "./support/toasts";

// Model-space runs on the real stack (the simulated CAD host with the built plug-in, the Plot
// service and the production build) whose files must match what the page and the history say:
// a batch of two drawings of one name, a batch started by Ctrl+P, and a current-document run
// whose drawing is closed in the CAD program while its frames publish.
const FILE = "publish-runs";
const FIXTURE = resolve(__dirname, "fixtures", "three-frames.dwg");

interface HostDocument {
  doc: string;
  fileName: string;
}

/** A copy of the three-frame drawing with only its first `frames` frames. */
function writeDrawing(path: string, frames: number) {
  const drawing = JSON.parse(readFileSync(FIXTURE, "utf8")) as { model: { entities: Array<{ type: string }> } };
  let kept = 0;
  drawing.model.entities = drawing.model.entities.filter((e) => e.type !== "LWPOLYLINE" || kept++ < frames);
  mkdirSync(resolve(path, ".."), { recursive: true });
  writeFileSync(path, JSON.stringify(drawing));
}

describe("publish runs", () => {
  let tower = "";
  let site = "";
  let planA = "";
  let planB = "";
  const world = useStackWorld(FILE, {
    drawings(home) {
      const jobs = join(home, "jobs");
      planA = join(jobs, "A", "plan.dwg");
      planB = join(jobs, "B", "plan.dwg");
      writeDrawing(planA, 3);
      writeDrawing(planB, 2);
      site = join(home, "drawings", "Site.dwg");
      tower = join(home, "drawings", "Tower.dwg");
      writeDrawing(site, 1);
      copyFileSync(FIXTURE, tower);
      // Tower is opened last, so it is the active drawing.
      return [site, tower];
    },
  });

  const history = () => publishHistory(world.plot);
  const detail = (id: string) => historyDetail(world.plot, id);
  const documents = () => world.cad.control<HostDocument[]>("documents");

  const openBatch = (locale?: string, theme?: (typeof THEMES)[number]) => openBatchPage(world, locale, theme);
  const queue = queueDrawings;

  /** The generated files the history names, as on disk. */
  function generatedFiles(record: Json): string[] {
    return record.documents.flatMap((d: Json) => d.artifacts.filter((a: Json) => a.status === "generated").map((a: Json) => a.fullPath as string));
  }

  it("a batch of two drawings of one name in different folders writes every frame to a file of its own", async () => {
    const out = join(world.home, "out-same-name");
    await savePrefs(world.plot, { saveDir: out, outputMode: "single" });
    const page = await openBatch();
    await queue(page, [planA, planB]);
    await page.getByRole("button", { name: "Publish / Print (Ctrl+P)" }).click();
    await page.getByTestId("results-toast").waitFor({ timeout: 180_000 });
    expect(await page.getByTestId("results-toast").textContent()).toContain("Published: 5/5 sheets");

    const pdfs = pdfsUnder(out).sort();
    expect(pdfs).toHaveLength(5);
    for (const pdf of pdfs) expect(() => qpdf("--check", pdf)).not.toThrow();
    // B's files take the next free names beside A's: nothing of A was written over.
    expect(pdfs.filter((p) => / \(2\)\.pdf$/.test(p))).toHaveLength(2);
    // Each file holds the frame of its own drawing: A's frames are the three of the fixture.
    const pages = pdfs.map((p) => Number(qpdf("--show-npages", p).trim()));
    expect(pages).toEqual([1, 1, 1, 1, 1]);

    const [task] = await history();
    expect(task).toMatchObject({ taskKind: "multi_dwg", status: "success", successCount: 5, failureCount: 0, totalFrames: 5 });
    const record = await detail(task!.id);
    expect(record.documents.map((d: Json) => [d.dwgPath, d.status, d.successCount])).toEqual([
      [planA, "success", 3],
      [planB, "success", 2],
    ]);
    expect(generatedFiles(record).sort()).toEqual(pdfs);
  });

  it("Ctrl+P on the multi-drawing page publishes the queued batch", async () => {
    const out = join(world.home, "out-shortcut");
    await savePrefs(world.plot, { saveDir: out, outputMode: "single" });
    const page = await openBatch();
    await queue(page, [planB]);
    await page.locator("#batch-page-title").click();
    await page.keyboard.press("Control+P");
    await page.getByTestId("results-toast").waitFor({ timeout: 120_000 });
    expect(await page.getByTestId("results-toast").textContent()).toContain("Published: 2/2 sheets");
    const pdfs = pdfsUnder(out).sort();
    expect(pdfs).toHaveLength(2);
    const [task] = await history();
    expect(task).toMatchObject({ taskKind: "multi_dwg", status: "success", successCount: 2 });
    expect(generatedFiles(await detail(task!.id)).sort()).toEqual(pdfs);
  });

  it("a drawing closed while its frames publish gets no PDF for the frames left, which are reported failed", async () => {
    const out = join(world.home, "out-closed");
    await savePrefs(world.plot, { saveDir: out, outputMode: "single" });
    world.fx.handlers.set("get_launch_intent", () =>
      launchIntent(1, { target: "client", clientId: world.clientId, clientName: "AutoCAD", route: "model-current", source: "deep-link" }),
    );
    const page = await world.fx.openMain();
    await page.getByTestId("current-document-page").waitFor();
    const rows = page.locator("[data-testid=current-document-page] tbody tr");
    await expect.poll(() => rows.count(), { timeout: 30_000 }).toBe(3);

    // Each plot waits a while at the Plot service, so the drawing can be closed between two.
    await world.plot.faults({ delay: { [`POST /api/proxy/${world.clientId}/nativeplot`]: 1500 } });
    await page.getByRole("button", { name: "Publish / Print (Ctrl+P)" }).click();
    await expect.poll(() => pdfsUnder(out).length, { timeout: 60_000 }).toBe(1);
    const open = (await documents()).find((d) => d.fileName === tower)!;
    await world.cad.control("close", { doc: open.doc });
    expect((await documents()).map((d) => d.fileName)).toEqual([site]);

    await page.getByTestId("results-toast").waitFor({ timeout: 60_000 });
    expect(await page.getByTestId("results-toast").textContent()).toContain("Completed with warnings: 1/3 sheets");
    const pdfs = pdfsUnder(out);
    expect(pdfs).toHaveLength(1);

    const [task] = await history();
    expect(task).toMatchObject({ taskKind: "current_document", status: "partial", successCount: 1, failureCount: 2 });
    const record = await detail(task!.id);
    expect(record.documents[0]).toMatchObject({ dwgPath: tower, status: "partial", successCount: 1, failureCount: 2 });
    expect(record.documents[0].errorMessage).toBe(
      "The drawing Tower.dwg was closed or is no longer the active drawing in the CAD program, so this sheet was not published",
    );
    expect(record.documents[0].artifacts.map((a: Json) => a.status)).toEqual(["generated", "failed", "failed"]);
    expect(generatedFiles(record)).toEqual(pdfs);
    for (const artifact of record.documents[0].artifacts.slice(1)) expect(existsSync(artifact.fullPath)).toBe(false);

    // Once the run is over, the page takes up the drawing that is now active.
    await expect.poll(async () => (await page.locator("h1#current-document-title").textContent()) ?? "", { timeout: 30_000 }).toContain("Site.dwg");
    await world.fx.screenshot(page, "current-document", "after-closed-drawing-light-en-US");
  });

  const noDrawingTexts: Record<string, string> = {
    "en-US": "Open any drawing in the CAD program first: the printer's paper sizes are read from the open drawing. The batch then opens each queued drawing itself.",
    "zh-CN": "请先在 CAD 中打开任意一张图纸：打印机的纸张尺寸需从已打开的图纸读取。之后批量发布会自行打开队列中的每张图纸。",
    "zh-TW": "請先在 CAD 中開啟任意一張圖紙：印表機的紙張尺寸需從已開啟的圖紙讀取。之後批次發佈會自行開啟佇列中的每張圖紙。",
  };
  for (const locale of LOCALES) {
    for (const theme of THEMES) {
      it(`with no drawing open in the CAD program a batch says a drawing must be open and publishes nothing, in ${locale}, ${theme}`, async () => {
        const out = join(world.home, `out-empty-${locale}-${theme}`);
        await savePrefs(world.plot, { saveDir: out, outputMode: "single" });
        const before = (await history()).length;
        const page = await openBatch(locale, theme);
        await queue(page, [planB]);
        for (const d of await documents()) await world.cad.control("close", { doc: d.doc });
        await expect
          .poll(async () => {
            const reply = await world.plot.request("GET", "/api/clients");
            return ((await reply.json()) as Array<{ clientId: string; documentReady: boolean }>).find((c) => c.clientId === world.clientId)?.documentReady;
          }, { timeout: 20_000 })
          .toBe(false);
        try {
          // The workspace is covered by the wait for a drawing; the shortcut still reaches the batch.
          await page.locator('[data-client-blocker="waiting"]').waitFor();
          await page.keyboard.press("Control+P");
          await waitForToast(page, noDrawingTexts[locale]!, 10_000);
          await world.fx.screenshot(page, "batch", `no-open-drawing-${theme}-${locale}`);
          expect(pdfsUnder(out)).toEqual([]);
          expect(await history()).toHaveLength(before);
          expect(await page.locator("tbody tr").getAttribute("data-status")).toBe("pending");
        } finally {
          await world.cad.control("open", { path: site });
          await world.cad.waitForReadyClient();
        }
      });
    }
  }
});
