// How the settings pick the printer, paper and plot style to show from what is stored and
// what the CAD client offers. Pure.
import type { PaperRecord } from "../../plot/types";

export const FALLBACK_PRINTER = "DWG To PDF.pc3";
export const FALLBACK_STYLE = "monochrome.ctb";
/** Stored values meaning "no default set". */
export const PAPER_FOLLOW = "paper_follow";
export const STYLE_FOLLOW = "system_follow";

/** Equal after trimming, without regard to case. */
export const sameName = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

export const paperMatches = (paper: PaperRecord, name: string) =>
  sameName(paper.canonicalName ?? "", name) || sameName(paper.localeName ?? "", name);

/** The file name of a style path, with either kind of slash. */
export const styleBaseName = (style: string) => (style.replace(/\\/g, "/").split("/").pop() ?? "").trim();

/** Base names, empty ones dropped, later duplicates (by case) dropped; the first form stays. */
export function distinctStyles(styles: readonly unknown[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const raw of styles) {
    if (typeof raw !== "string") continue;
    const name = styleBaseName(raw);
    const key = name.toLowerCase();
    if (!name || seen.has(key)) continue;
    seen.add(key);
    out.push(name);
  }
  return out;
}

export const wantedPaper = (stored: string | undefined) => (!stored || stored === PAPER_FOLLOW ? "" : stored);
export const wantedStyle = (stored: string | undefined) => (!stored || stored === STYLE_FOLLOW ? "" : styleBaseName(stored));

const firstNonEmpty = (...values: Array<string | undefined>) => values.find((v) => v !== undefined && v !== "") ?? "";
const entryEqual = (list: readonly string[], name: string | undefined) =>
  name ? list.find((entry) => sameName(entry, name)) : undefined;

/** The local edit, else the stored printer, else the fallback, as the client lists them. */
export function choosePrinter(printers: readonly string[], stored: string | undefined, edited?: string): string {
  return firstNonEmpty(edited, entryEqual(printers, stored), entryEqual(printers, FALLBACK_PRINTER), printers[0], FALLBACK_PRINTER);
}

export function chooseStyle(styles: readonly string[], wanted: string, edited?: string): string {
  return firstNonEmpty(edited, entryEqual(styles, wanted), entryEqual(styles, FALLBACK_STYLE), styles[0], FALLBACK_STYLE);
}

/** The canonical name of the paper matching the wanted one, else of the first paper, else empty. */
export function choosePaper(papers: readonly PaperRecord[], wanted: string): string {
  const match = wanted ? papers.find((p) => paperMatches(p, wanted)) : undefined;
  return (match ?? papers[0])?.canonicalName ?? "";
}

/** What the paper menu shows: the paper's own name when the list has it, else the stored name. */
export function paperLabel(papers: readonly PaperRecord[], canonicalName: string): string {
  return papers.find((p) => p.canonicalName === canonicalName)?.localeName || canonicalName;
}
