import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";

// Drawings for the simulated CAD host written by the tests themselves: model-space A3 frames
// in a row, each holding a title block "TB" whose attribute DRAWING_NO names the sheet. Attribute
// positions are in world coordinates, as the host reads them.
const titleBlockBorder = [
  { type: "LINE", start: [0, 0], end: [180, 0] },
  { type: "LINE", start: [180, 0], end: [180, 50] },
  { type: "LINE", start: [180, 50], end: [0, 50] },
  { type: "LINE", start: [0, 50], end: [0, 0] },
];

export function drawingWithTitleBlocks(numbers: string[]): string {
  const entities = numbers.flatMap((number, i) => {
    const x = i * 500;
    return [
      { type: "LWPOLYLINE", vertices: [[x, 0], [x + 420, 0], [x + 420, 297], [x, 297]], closed: true },
      { type: "INSERT", block: "TB", position: [x + 230, 10], attributes: [{ tag: "DRAWING_NO", value: number, position: [x + 235, 15], height: 2.5 }] },
    ];
  });
  return JSON.stringify({ cadDrawing: 1, layers: [{ name: "FRAME" }], blocks: [{ name: "TB", entities: titleBlockBorder }], model: { entities }, layouts: [] });
}

// A naming rule that names each PDF, and each page of a merged one, by the DRAWING_NO of the
// title block inside its frame (as the drawings above carry it), the merged PDF by its drawing.
export const RULE_BY_DRAWING_NUMBER = {
  id: "tpl-by-number",
  name: "By drawing number",
  description: "",
  publishTarget: "model",
  outputMode: "single",
  singlePathFormula: "",
  singleFileFormula: "[Block::TB::DRAWING_NO]",
  mergePathFormula: "",
  mergeFileFormula: "Set-[frame.dwgname]",
  mergeLabelFormula: "[Block::TB::DRAWING_NO]",
  rootSheetsAsSingle: false,
};

// A drawing for the simulated CAD host with one paper-space layout per entry, in tab order, each
// plotted by its own page setup on the named medium of the host's PDF device (a border drawn
// round the sheet, so the PDF shows something).
export interface PaperLayout {
  name: string;
  handle: string;
  media: "ISO_A3_(420.00_x_297.00_MM)" | "ISO_A4_(210.00_x_297.00_MM)";
}

export function drawingWithLayouts(layouts: PaperLayout[]): string {
  return JSON.stringify({
    cadDrawing: 1,
    blocks: [],
    layouts: layouts.map((layout, i) => {
      const [width, height] = layout.media.startsWith("ISO_A3") ? [420, 297] : [210, 297];
      return {
        name: layout.name,
        handle: layout.handle,
        tabOrder: i + 1,
        plot: { device: "DWG To PDF.pc3", media: layout.media, plotType: "layout" },
        entities: [{ type: "LWPOLYLINE", vertices: [[5, 5], [width - 5, 5], [width - 5, height - 5], [5, height - 5]], closed: true }],
      };
    }),
  });
}

// Every PDF below a folder, at any depth, in name order.
export function pdfsUnder(dir: string): string[] {
  if (!existsSync(dir)) return [];
  return readdirSync(dir)
    .sort()
    .flatMap((name) => {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) return pdfsUnder(path);
      return name.toLowerCase().endsWith(".pdf") ? [path] : [];
    });
}

// qpdf's structural check of one PDF; throws with qpdf's words when it fails.
export function checkPdf(path: string): void {
  execFileSync("qpdf", ["--check", path], { encoding: "utf8" });
}

// pdfinfo's arguments that list every page's size, and those sizes in millimetres, rounded.
export const pdfinfoPageSizes = (path: string) => ["-f", "1", "-l", "9999", path];
export function pageSizesFromPdfinfo(info: string): Array<[number, number]> {
  const mm = (pt: string) => Math.round((Number(pt) * 25.4) / 72);
  return [...info.matchAll(/^Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts/gm)].map((m) => [mm(m[1]!), mm(m[2]!)] as [number, number]);
}

// Each page's size in millimetres, rounded, as pdfinfo reads them.
export function pageSizesMm(path: string): Array<[number, number]> {
  return pageSizesFromPdfinfo(execFileSync("pdfinfo", pdfinfoPageSizes(path), { encoding: "utf8" }));
}

// The titles of a PDF's top-level bookmarks, in order, as qpdf reads them.
export function bookmarksOf(path: string): string[] {
  const json = JSON.parse(execFileSync("qpdf", ["--json", "--json-key=outlines", path], { encoding: "utf8" })) as {
    outlines: Array<{ title: string }>;
  };
  return json.outlines.map((o) => o.title);
}
