// Which paper each frame is plotted on, and how it sits on it.
import type { PaperRecord } from "../../plot/types";
import type { RecognizedSheet } from "../recognition/recognizedSheet";

/** The first paper whose canonical or locale name equals the name, ignoring case. */
export function resolvePaper(name: string | undefined, papers: readonly PaperRecord[]): PaperRecord | undefined {
  if (!name) return undefined;
  const wanted = name.toLowerCase();
  return papers.find((p) => p.canonicalName.toLowerCase() === wanted || p.localeName.toLowerCase() === wanted);
}

export type PaperSource = "override" | "own" | "fallback";

export interface FramePaper {
  paper: PaperRecord;
  source: PaperSource;
}

type PaperRow = Pick<RecognizedSheet, "matchedPaperCanon" | "paperName">;

/** The run's override paper, else the row's own, else the run's fallback: the first that resolves. */
export function framePaper(
  row: PaperRow,
  papers: readonly PaperRecord[],
  overridePaper?: string,
  fallbackPaper?: string,
): FramePaper | undefined {
  const candidates: Array<[string | undefined, PaperSource]> = [
    [overridePaper, "override"],
    [row.matchedPaperCanon || row.paperName, "own"],
    [fallbackPaper, "fallback"],
  ];
  for (const [name, source] of candidates) {
    const paper = resolvePaper(name, papers);
    if (paper) return { paper, source };
  }
  return undefined;
}

/** Landscape when frame and paper are both wider than tall, or both not; a square counts as not wider. */
export function plotRotation(frameWidth: number, frameHeight: number, paper: Pick<PaperRecord, "width" | "height">): "landscape" | "portrait" {
  return frameWidth > frameHeight === paper.width > paper.height ? "landscape" : "portrait";
}
