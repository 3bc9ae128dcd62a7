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

// Every PDF below a folder, at any depth.
export function pdfsUnder(dir: string): string[] {
  if (!existsSync(dir)) return [];
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return pdfsUnder(path);
    return name.toLowerCase().endsWith(".pdf") ? [path] : [];
  });
}

// qpdf's structural check of one PDF; throws with qpdf's words when it fails.
export function checkPdf(path: string): void {
  execFileSync("qpdf", ["--check", path], { encoding: "utf8" });
}
