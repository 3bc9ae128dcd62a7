// Shared pieces of the whole-road benchmarks: the drawings they publish and where their
// figures go for scripts/bench.
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname } from "node:path";

/** A drawing of n A3 frames in model space, in rows of ten. */
export function drawingOf(n: number): string {
  const entities = Array.from({ length: n }, (_, i) => {
    const x = (i % 10) * 500;
    const y = Math.floor(i / 10) * 400;
    return { type: "LWPOLYLINE", vertices: [[x, y], [x + 420, y], [x + 420, y + 297], [x, y + 297]], closed: true };
  });
  return JSON.stringify({ cadDrawing: 1, layers: [{ name: "FRAME" }], blocks: [], model: { entities }, layouts: [] });
}

/** Writes the figures as JSON to the file the variable names (when set) and prints them. */
export function reportFigures(variable: string, figures: object[]): void {
  const out = process.env[variable];
  if (out) {
    mkdirSync(dirname(out), { recursive: true });
    writeFileSync(out, JSON.stringify(figures, null, 2));
  }
  console.table(figures);
}
