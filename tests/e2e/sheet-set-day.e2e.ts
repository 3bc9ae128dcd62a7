import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { describe, expect, it } from "vitest";

import { saveArtifact } from "./support/artifacts";
import { hostMisuse } from "./support/cadHost";
import { dragFilesOnto } from "./support/dragFiles";
import { drawingWithLayouts, pdfsUnder, type PaperLayout } from "./support/drawings";
import { waitForToast } from "./support/journey";
import { checkPdfs, filesWritten } from "./support/publishedFiles";
import { generatedFiles, latestRun, publishAndWaitForResults, usePublishingDay } from "./support/publishDay";
import { writeSheetSet, type SetSheet } from "./support/sheetSets";

// A sheet set of 200 sheets and a drawing a colleague holds open, as a user publishes them in
// the real shell: the sheet-set file (its sheets in four drawings, A3 and A4 layouts) and the
// held drawing are dropped onto the sheet-set page; the held drawing cannot be read beside its
// owner's lock, so its layouts are read by opening it read-only for the moment of the read, and
// it becomes a card like any other. One run publishes every sheet of both into checked PDFs on
// their layouts' paper, named by sheet, which the history names; the colleague's lock stays as
// it was. Another user of the machine probes the Plot service meanwhile.
const FILE = "sheet-set-day";
const A3 = "ISO_A3_(420.00_x_297.00_MM)";
const A4 = "ISO_A4_(210.00_x_297.00_MM)";
const SIZE_MM: Record<string, [number, number]> = { [A3]: [420, 297], [A4]: [210, 297] };
const SHEETS: SetSheet[] = Array.from({ length: 200 }, (_, i) => ({
  id: `t${i + 1}`,
  number: `T-${String(i + 1).padStart(3, "0")}`,
  title: `Level ${String(i + 1).padStart(3, "0")}`,
  media: i % 5 === 4 ? A4 : A3,
  drawing: `Tower-${"ABCD"[Math.floor(i / 50)]}`,
}));
const HELD_LAYOUTS: PaperLayout[] = [
  { name: "Ground", handle: "1F", media: A3 },
  { name: "Upper", handle: "2F", media: A4 },
  { name: "Roof", handle: "3F", media: A3 },
];
const LOCK = "colleague\nother-host\n2026-01-01T00:00:00Z\n";

describe("a sheet set of 200 sheets and a colleague's drawing in the shell", () => {
  let shared = "";
  let out = "";
  let dst = "";
  let held = "";
  const day = usePublishingDay(FILE, (world) => {
    const sets = join(world.root.root, "Sets");
    out = join(world.root.root, "Published");
    mkdirSync(sets, { recursive: true });
    dst = writeSheetSet(sets, "ss-tower", "Tower", SHEETS);
    shared = join(world.root.root, "Shared");
    mkdirSync(shared, { recursive: true });
    held = join(shared, "Held Plan.dwg");
    writeFileSync(held, drawingWithLayouts(HELD_LAYOUTS));
    // The CAD program of a colleague has it open: its lock file names them.
    writeFileSync(join(shared, "Held Plan.dwl"), LOCK);
  });
  const shot = day.shot;

  it("publishes the 200 sheets and the held drawing's layouts into checked PDFs on their papers, the lock left as it was", async () => {
    const journey = await day.open({
      drawings: ["layouts.dwg"],
      beforeCad: async (plot) => {
        await plot("POST", "/api/userprefs/batch", { saveDir: out, outputMode: "single" });
      },
    });
    const { session: page, host } = journey;
    await page.click('#sidebar-dock [data-tab="sheetset"]');
    await page.waitForScript("the sheet-set page", "return document.getElementById('sheetset-page-title') ? true : null", 30_000);

    await dragFilesOnto(page, day.world.root.env, [dst]);
    await waitForToast(page, "Loaded 200 layouts from DST.", 60_000);
    await dragFilesOnto(page, day.world.root.env, [held]);
    await waitForToast(page, "Read 1 DWG drawing sets.", 60_000);
    const cards = await page.waitForScript<string[]>(
      "both cards, selected",
      `const cards = [...document.querySelectorAll("article[data-card-id]")];
       return cards.length === 2 && cards.every((c) => c.getAttribute("data-state") === "selected")
         ? cards.map((c) => c.getAttribute("data-card-type") + " | " + c.textContent) : null;`,
      60_000,
    );
    const heldCard = cards.find((c) => c.includes("Held Plan"));
    expect(heldCard).toMatch(/^virtual_dwg \| /);
    expect(heldCard).toContain(`Selected: ${HELD_LAYOUTS.length}/${HELD_LAYOUTS.length} sheets`);
    expect(cards.find((c) => c.includes("Tower.dst"))).toContain("Selected: 200/200 sheets");
    // Read through a read-only opening that was closed again; the colleague's lock is theirs.
    const opens = await host.control<{ entries: Array<{ path?: string; readOnly?: boolean }> }>("events", { kinds: ["open"] });
    expect(opens.entries.filter((e) => e.path === held).map((e) => e.readOnly)).toEqual([true]);
    expect((await host.control<Array<{ fileName: string }>>("documents")).map((d) => basename(d.fileName))).toEqual(["layouts.dwg"]);
    expect(readFileSync(join(shared, "Held Plan.dwl"), "utf8")).toBe(LOCK);
    await shot("cards");

    const total = SHEETS.length + HELD_LAYOUTS.length;
    const started = Date.now();
    const toast = await publishAndWaitForResults(page, 900_000);
    saveArtifact(FILE, "publish.json", JSON.stringify({ layouts: total, seconds: Math.round((Date.now() - started) / 1000) }, null, 2));
    expect(toast).toContain(`Published: ${total}/${total} layouts`);
    await shot("published");

    // A folder per source, a PDF per sheet named by it, on its layout's paper; nothing else.
    const expected = [
      ...SHEETS.map((s) => [`Tower/${s.number} - ${s.title}.pdf`, [SIZE_MM[s.media]!]] as const),
      ...HELD_LAYOUTS.map((l) => [`Held Plan/${l.name}.pdf`, [SIZE_MM[l.media]!]] as const),
    ];
    const written = filesWritten(out);
    expect(written.slice().sort()).toEqual(expected.map(([path]) => path).sort());
    const report = await checkPdfs(out, pdfsUnder(out));
    expect(report.failing).toEqual([]);
    expect(Object.fromEntries(expected)).toEqual(report.sizes);

    const task = await latestRun(journey);
    expect(task).toMatchObject({ taskKind: "sheetset", status: "success", totalDocuments: 2, totalFrames: total, successCount: total, failureCount: 0 });
    expect(generatedFiles(task)).toEqual(pdfsUnder(out).sort());
    // The run closed what it opened, the colleague's lock is untouched.
    expect((await host.control<Array<{ fileName: string }>>("documents")).map((d) => basename(d.fileName))).toEqual(["layouts.dwg"]);
    expect(readFileSync(join(shared, "Held Plan.dwl"), "utf8")).toBe(LOCK);
    expect(await hostMisuse(host)).toEqual([]);
  }, 1_200_000);

  it("another user of the machine was refused everywhere but health all the while", async () => {
    await day.expectColleagueRefused();
  }, 60_000);
});
