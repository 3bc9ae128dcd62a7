import { execFile } from "node:child_process";
import { existsSync, readdirSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { promisify } from "node:util";

import { pageSizesFromPdfinfo, pdfinfoPageSizes } from "./drawings";

// What a publish left on disk, checked as a user would trust it: every file below the output
// folder (hidden ones too), each PDF whole under qpdf and its pages' sizes under pdfinfo.

const run = promisify(execFile);

/** Every file below a folder, hidden ones included, relative to it and in name order. */
export function filesWritten(dir: string): string[] {
  if (!existsSync(dir)) return [];
  const walk = (at: string): string[] =>
    readdirSync(at)
      .sort()
      .flatMap((name) => {
        const path = join(at, name);
        return statSync(path).isDirectory() ? walk(path) : [relative(dir, path)];
      });
  return walk(dir);
}

export interface PdfReport {
  /** The PDFs that qpdf --check refused, with qpdf's words. */
  failing: string[];
  /** Each PDF's page sizes in millimetres, rounded, as pdfinfo reads them. */
  sizes: Record<string, Array<[number, number]>>;
}

/**
 * qpdf's structural check and pdfinfo's page sizes of many PDFs, a few at a time (hundreds of
 * files one after the other take minutes); sizes are keyed by the path relative to `dir`.
 */
export async function checkPdfs(dir: string, pdfs: string[], parallel = 4): Promise<PdfReport> {
  const report: PdfReport = { failing: [], sizes: {} };
  let next = 0;
  const worker = async () => {
    while (next < pdfs.length) {
      const pdf = pdfs[next++]!;
      try {
        await run("qpdf", ["--check", pdf]);
      } catch (e) {
        const reason = e as { stdout?: string; stderr?: string };
        report.failing.push(`${pdf}: ${reason.stderr || reason.stdout || String(e)}`);
      }
      const { stdout } = await run("pdfinfo", pdfinfoPageSizes(pdf));
      report.sizes[relative(dir, pdf)] = pageSizesFromPdfinfo(stdout);
    }
  };
  await Promise.all(Array.from({ length: parallel }, worker));
  return report;
}
