// The editor's "Output example": the folder and file formulas of the current tab as a tree
// of sample values.
import { previewNamingExpression } from "../engine/preview";

export interface OutputPreviewInput {
  tab: "single" | "merge";
  pathFormula: string;
  fileFormula: string;
  labelFormula: string;
  fallback: string;
  locale?: string;
}

export type PreviewLine =
  | { kind: "root" }
  | { kind: "folder"; name: string; depth: number }
  | { kind: "file"; name: string; depth: number; last: boolean }
  | { kind: "missingFile"; depth: number; tab: "single" | "merge" }
  | { kind: "page"; page: number; label: string; depth: number; last: boolean };

export function buildOutputPreview(input: OutputPreviewInput): PreviewLine[] {
  const options = { locale: input.locale };
  const folders = previewNamingExpression(input.pathFormula, input.fallback, options)
    .split("/")
    .filter((segment) => segment.trim() !== "");
  const lines: PreviewLine[] = [{ kind: "root" }];
  folders.forEach((name, i) => lines.push({ kind: "folder", name, depth: i + 1 }));
  const depth = folders.length + 1;
  const file = previewNamingExpression(input.fileFormula, input.fallback, options);
  if (input.fileFormula === "") {
    lines.push({ kind: "missingFile", depth, tab: input.tab });
    return lines;
  }
  const withPages = input.tab === "merge";
  lines.push({ kind: "file", name: `${file}.pdf`, depth, last: !withPages });
  if (withPages) {
    [1, 2].forEach((page) => {
      const pageFallback = String(page).padStart(2, "0");
      const label = input.labelFormula === ""
        ? `NULL_${pageFallback}`
        : previewNamingExpression(input.labelFormula, pageFallback, { ...options, frameIndex: page });
      lines.push({ kind: "page", page, label, depth: depth + 1, last: page === 2 });
    });
  }
  return lines;
}
