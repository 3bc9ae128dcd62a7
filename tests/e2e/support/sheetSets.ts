import { writeFileSync } from "node:fs";
import { join } from "node:path";

import { drawingWithLayouts, type PaperLayout } from "./drawings";

// Sheet-set files for the tests, written beside their drawings: each sheet names a layout of
// its drawing, and each drawing holds one layout per sheet that names it, in the set's order.

export interface SetSheet {
  id: string;
  number: string;
  title: string;
  media: PaperLayout["media"];
  /** The drawing (without ".dwg") that holds the sheet's layout; the set's name by default. */
  drawing?: string;
}

export function writeSheetSet(folder: string, id: string, name: string, sheets: SetSheet[]): string {
  const drawingOf = (s: SetSheet) => s.drawing ?? name;
  const rows = sheets
    .map((s) => `<sheet id="${s.id}" number="${s.number}" title="${s.title}"><layout name="${s.title}" handle="" fileName="${drawingOf(s)}.dwg"/></sheet>`)
    .join("\n    ");
  const dst = join(folder, `${name}.dst`);
  writeFileSync(
    dst,
    `<?xml version="1.0" encoding="UTF-8"?>
<vaskorSheetSet formatVersion="1">
  <sheetSet id="${id}" name="${name}" description="">
    <subset id="${id}-main" name="Main">
    ${rows}
    </subset>
  </sheetSet>
</vaskorSheetSet>
`,
  );
  for (const drawing of new Set(sheets.map(drawingOf))) {
    const own = sheets.filter((s) => drawingOf(s) === drawing);
    writeFileSync(join(folder, `${drawing}.dwg`), drawingWithLayouts(own.map((s, i) => ({ name: s.title, handle: ((i + 2) * 16).toString(16).toUpperCase(), media: s.media }))));
  }
  return dst;
}
