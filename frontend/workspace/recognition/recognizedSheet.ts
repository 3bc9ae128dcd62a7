// Sheet rows built from recognised frames and their paper matches.
import type { AnalyzedFrame, PaperMatch, PaperRecord } from "../../plot/types";

export type RecognitionSpace = "model" | "paper" | "current";
export type SheetStatus = "pending" | "printing" | "printed" | "failed" | "cancelled";

export interface RecognizedSheet {
  id: string;
  seq: string;
  name: string;
  frameSize: string;
  frameWidth: number;
  frameHeight: number;
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
  layout: string;
  space: RecognitionSpace;
  paperName: string;
  matchedPaperCanon?: string;
  scale: number;
  unmatched: boolean;
  selected: boolean;
  status: SheetStatus;
}

/** One row per frame, in the frames' order; a frame without a matched paper is marked unmatched. */
export function buildRecognizedSheets(
  frames: readonly AnalyzedFrame[],
  matches: readonly PaperMatch[],
  baseName: string,
  space: RecognitionSpace,
  builtAt = Date.now(),
): RecognizedSheet[] {
  return frames.map((frame, i) => {
    const match = matches[i];
    const matched = !!match && match.matched === true;
    const seq = String(i + 1).padStart(2, "0");
    const frameWidth = Math.round(frame.width);
    const frameHeight = Math.round(frame.height);
    const row: RecognizedSheet = {
      id: `frame-${i}-${builtAt}`,
      seq,
      name: `${baseName}-${seq}`,
      frameSize: `${frameWidth}x${frameHeight}`,
      frameWidth,
      frameHeight,
      minX: frame.minX,
      minY: frame.minY,
      maxX: frame.maxX,
      maxY: frame.maxY,
      layout: frame.layout || "Model",
      space,
      paperName: matched ? match.localeName : "",
      scale: matched ? match.scale : 0,
      unmatched: !matched,
      selected: false,
      status: "pending",
    };
    if (matched) row.matchedPaperCanon = match.canonicalName;
    return row;
  });
}

/**
 * Rows with a paper chosen by hand. A name of the paper list (locale or canonical)
 * sets the paper and its scale; any other text only shows as the paper, scale 0.
 */
export function withHandPaper(
  sheets: readonly RecognizedSheet[],
  ids: readonly string[],
  paperName: string,
  papers: readonly PaperRecord[],
): RecognizedSheet[] {
  const chosen = new Set(ids);
  const paper = papers.find((p) => p.localeName === paperName || p.canonicalName === paperName);
  return sheets.map((row) => {
    if (!chosen.has(row.id)) return row;
    if (!paper) return { ...row, paperName, scale: 0 };
    const paperSide = Math.min(paper.width, paper.height);
    const scale =
      paper.width <= 0 || paper.height <= 0 ? 0 : Math.round((Math.min(row.frameWidth, row.frameHeight) / paperSide) * 100) / 100;
    return { ...row, paperName: paper.localeName, matchedPaperCanon: paper.canonicalName, unmatched: false, scale };
  });
}
