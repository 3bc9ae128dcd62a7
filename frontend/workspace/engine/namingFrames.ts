// The frames as the naming engine of the Plot service reads them.
import { queryBlocks } from "../../plot/requests";
import type { BlockRecord, PaperRecord } from "../../plot/types";
import { resolvePaper } from "./papers";
import type { NamingFrame, PublishRow } from "./types";

const blockToken = /\[Block::[^\]]+\]/i;

/** Attribute values are read from the drawing only when some formula asks for them. */
export const usesBlockTokens = (...formulas: Array<string | undefined>) => formulas.some((f) => !!f && blockToken.test(f));

/** The row's number: its sequence text as an integer, else its one-based position. */
export function frameIndexOf(row: Pick<PublishRow, "seq">, position: number): number {
  const index = Number.parseInt(row.seq, 10);
  return Number.isInteger(index) ? index : position + 1;
}

/** The drawing name a row stands for: the row name without its "-NN" suffix. */
export const rowBaseName = (name: string) => name.replace(/-\d+$/, "");

/** The attributed blocks inside one frame of a layout. */
export type BlockSource = (row: PublishRow, layoutName: string) => Promise<BlockRecord[]>;

export interface NamingFrameInput {
  clientId: string;
  papers: readonly PaperRecord[];
  documentName: string;
  sourceDwgPath: string;
  style: string;
  overridePaper?: string;
  fallbackPaper?: string;
  withBlocks: boolean;
  /** Where block attributes come from; the drawing is asked when omitted. */
  blocks?: BlockSource;
  cancelled: () => boolean;
}

export async function buildNamingFrames(rows: readonly PublishRow[], input: NamingFrameInput): Promise<NamingFrame[]> {
  const frames: NamingFrame[] = [];
  for (const [position, row] of rows.entries()) {
    if (input.cancelled()) break;
    const index = frameIndexOf(row, position);
    const layoutName = row.layout || "Model";
    const blocks = !input.withBlocks
      ? []
      : input.blocks
        ? await input.blocks(row, layoutName)
        : await queryBlocks(input.clientId, row.minX, row.minY, row.maxX, row.maxY, layoutName);
    const own = resolvePaper(row.matchedPaperCanon || row.paperName, input.papers) ?? resolvePaper(input.fallbackPaper, input.papers);
    const paper = input.overridePaper || own?.canonicalName || "";
    const scale = typeof row.scale === "number" && Number.isFinite(row.scale) ? row.scale.toFixed(2) : "0.00";
    const dwgName = input.documentName || rowBaseName(row.name) || row.name;
    frames.push({
      index,
      dwgName,
      dwgFullPath: input.sourceDwgPath,
      paper,
      scale,
      style: input.style,
      layoutName,
      xmin: row.minX,
      ymin: row.minY,
      xmax: row.maxX,
      ymax: row.maxY,
      blockAttributes: blocks.map((b) => ({
        blockName: b.blockName,
        attrs: (b.attributes ?? []).map(({ tag, value }) => ({ tag, value })),
      })),
      variables: {
        "frame.index": String(index),
        "frame.dwgname": dwgName,
        "frame.layoutname": layoutName,
        "frame.paper": paper,
        "frame.scale": scale,
        "frame.style": input.style,
      },
    });
  }
  return frames;
}
