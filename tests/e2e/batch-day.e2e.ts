import { mkdirSync, writeFileSync } from "node:fs";
import { basename, dirname, join, relative } from "node:path";
import { describe, expect, it } from "vitest";

import { hostMisuse } from "./support/cadHost";
import { dragFilesOnto } from "./support/dragFiles";
import { drawingWithTitleBlocks, pdfsUnder } from "./support/drawings";
import { waitForToast } from "./support/journey";
import { clickText } from "./support/mainWindow";
import { waitFor } from "./support/processes";
import { checkPdfs, filesWritten } from "./support/publishedFiles";
import { generatedFiles, latestRun, publishAndWaitForResults, usePublishingDay } from "./support/publishDay";

// A batch of ten drawings as a user publishes it in the real shell. The CAD program starts
// with no drawing; the user opens one of the project's drawings there and edits it, opens the
// shell with VKPLOT and drops the project folder onto the batch page. Two drawings share a
// file name in different folders. The batch opens, publishes and closes the others, and
// publishes the user's drawing where it is open: every PDF is distinct, whole and on its
// paper, the history names exactly the files on disk, and the user's drawing is still open
// with its unsaved edit. Another user of the machine probes the Plot service meanwhile.
const FILE = "batch-day";
const A3: [number, number] = [420, 297];

interface HostDocument {
  doc: string;
  fileName: string;
  modified: boolean;
}

// Folder-relative path → the DRAWING_NO of each of its frames.
const PROJECT: Record<string, string[]> = {
  "North/Plan.dwg": ["N-101", "N-102", "N-103"],
  "South/Plan.dwg": ["S-101", "S-102"],
  "Elevations.dwg": ["E-201", "E-202"],
  "Sections.dwg": ["X-301", "X-302"],
  "Details/Stairs.dwg": ["D-401"],
  "Details/Roof.dwg": ["D-402", "D-403"],
  "Details/Facade.dwg": ["D-404"],
  "Site.dwg": ["C-001", "C-002"],
  "Services/Drainage.dwg": ["M-501"],
  "Services/Lighting.dwg": ["M-502", "M-503"],
};
const USERS_DRAWING = "Elevations.dwg";
const FRAMES = Object.values(PROJECT).flat().length;

describe("a batch of ten drawings in the shell", () => {
  let project = "";
  let out = "";
  const day = usePublishingDay(FILE, (world) => {
    project = join(world.root.root, "Project");
    out = join(world.root.root, "Published");
    for (const [path, numbers] of Object.entries(PROJECT)) {
      mkdirSync(dirname(join(project, path)), { recursive: true });
      writeFileSync(join(project, path), drawingWithTitleBlocks(numbers));
    }
  });
  const shot = day.shot;

  it("publishes the dropped project's ten drawings into distinct checked PDFs and leaves the user's edited drawing open", async () => {
    const usersDrawing = join(project, USERS_DRAWING);
    const journey = await day.open({
      drawings: [],
      beforeCad: async (plot) => {
        await plot("POST", "/api/userprefs/batch", { saveDir: out, outputMode: "single" });
      },
      // The CAD program starts empty; the user opens a drawing of the project and edits it.
      inCad: async (host) => {
        const opened = await waitFor("the CAD program to take the drawing", () => host.control<{ doc: string }>("open", { path: usersDrawing }), 30_000);
        await host.control("type", { text: "HOSTEDIT", doc: opened.doc });
      },
    });
    const { session: page, host } = journey;
    const edited = async () => (await host.control<HostDocument[]>("documents")).map((d) => [basename(d.fileName), d.modified]);
    expect(await edited()).toEqual([[USERS_DRAWING, true]]);

    await clickText(page, "Multi-Drawing Batch");
    await page.waitForScript("the batch page", "return document.getElementById('batch-page-title') ? true : null", 30_000);
    await dragFilesOnto(page, day.world.root.env, [project]);
    const queued = await page.waitForScript<string[]>(
      "the ten drawings in the queue",
      `const rows = [...document.querySelectorAll("tbody tr td:nth-child(4)")].map((td) => td.textContent);
       return rows.length === ${Object.keys(PROJECT).length} ? rows : null;`,
      60_000,
    );
    expect(queued.map((p) => relative(project, p)).sort()).toEqual(Object.keys(PROJECT).sort());
    await waitForToast(page, "Added 10 file(s) successfully!");
    await shot("queued");

    const toast = await publishAndWaitForResults(page, 600_000);
    expect(toast).toContain(`Published: ${FRAMES}/${FRAMES} sheets`);
    await shot("published");

    // One distinct PDF per frame and nothing else; the two Plan drawings did not overwrite
    // each other, whatever their names (no two differ only in case).
    const written = filesWritten(out);
    expect(written).toHaveLength(FRAMES);
    expect(written.every((f) => f.endsWith(".pdf"))).toBe(true);
    expect(new Set(written.map((f) => f.toLowerCase())).size).toBe(FRAMES);
    const report = await checkPdfs(out, pdfsUnder(out));
    expect(report.failing).toEqual([]);
    expect(Object.values(report.sizes)).toEqual(Array.from({ length: FRAMES }, () => [A3]));

    // The history: one multi_dwg task whose generated files are exactly those on disk.
    const task = await latestRun(journey);
    expect(task).toMatchObject({ taskKind: "multi_dwg", status: "success", totalDocuments: 10, totalFrames: FRAMES, successCount: FRAMES, failureCount: 0 });
    expect(generatedFiles(task)).toEqual(pdfsUnder(out).sort());
    const perDrawing = Object.fromEntries(task.documents.map((d) => [relative(project, d.dwgPath), [d.status, d.frameTotal, d.successCount]]));
    expect(perDrawing).toEqual(Object.fromEntries(Object.entries(PROJECT).map(([path, numbers]) => [path, ["success", numbers.length, numbers.length]])));
    const statuses = await page.execute<string[]>(`return [...document.querySelectorAll("tbody tr")].map((r) => r.getAttribute("data-status"));`);
    expect(statuses).toEqual(Array.from({ length: 10 }, () => "printed"));

    // The batch closed what it opened; the user's drawing is still open with its edit.
    expect(await edited()).toEqual([[USERS_DRAWING, true]]);
    expect(await hostMisuse(host)).toEqual([]);
  }, 900_000);

  it("another user of the machine was refused everywhere but health all the while", async () => {
    await day.expectColleagueRefused();
  }, 60_000);
});
