// What a drop brings to the sheet-set page and to the multi-drawing page, from the shell's
// classified paths: by extension, duplicates removed, the rest unsupported. Pure.
import type { DroppedPathInfo } from "../outputFolders/outputFolders";
import { normalizePathKey } from "./cardModel";

export interface SheetSetDrop {
  dstFiles: string[];
  zipFiles: string[];
  dwgFiles: string[];
  unsupported: string[];
}

export interface DrawingDrop {
  drawings: string[];
  directories: string[];
  unsupported: string[];
}

/** Trimmed, "/" as "\", trailing "\" removed, lower-cased in the user's locale. */
export function comparisonKey(path: string, locale?: string): string {
  return path.trim().replace(/\//g, "\\").replace(/\\+$/, "").toLocaleLowerCase(locale);
}

/** First occurrence kept; empty keys dropped. */
export function dedupePaths(paths: readonly string[], key: (path: string) => string = (p) => comparisonKey(p)): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const path of paths) {
    const k = key(path);
    if (!k || seen.has(k)) continue;
    seen.add(k);
    out.push(path);
  }
  return out;
}

const endsWith = (path: string, ext: string) => path.trim().toLowerCase().endsWith(ext);

export function classifySheetSetDrop(items: readonly DroppedPathInfo[], locale?: string): SheetSetDrop {
  const dst: string[] = [];
  const zip: string[] = [];
  const dwg: string[] = [];
  const unsupported: string[] = [];
  for (const { path, kind } of items) {
    if (kind === "file" && endsWith(path, ".dst")) dst.push(path);
    else if (kind === "file" && endsWith(path, ".zip")) zip.push(path);
    else if (kind === "file" && endsWith(path, ".dwg")) dwg.push(path);
    else unsupported.push(path);
  }
  const byComparison = (p: string) => comparisonKey(p, locale);
  return {
    dstFiles: dedupePaths(dst, byComparison),
    zipFiles: dedupePaths(zip, byComparison),
    dwgFiles: dedupePaths(dwg, normalizePathKey),
    unsupported,
  };
}

export function classifyDrawingDrop(items: readonly DroppedPathInfo[], locale?: string): DrawingDrop {
  const drawings: string[] = [];
  const directories: string[] = [];
  const unsupported: string[] = [];
  for (const { path, kind } of items) {
    if (kind === "directory") directories.push(path);
    else if (endsWith(path, ".dwg") || endsWith(path, ".dxf")) drawings.push(path);
    else unsupported.push(path);
  }
  const byComparison = (p: string) => comparisonKey(p, locale);
  return { drawings: dedupePaths(drawings, byComparison), directories: dedupePaths(directories, byComparison), unsupported };
}
