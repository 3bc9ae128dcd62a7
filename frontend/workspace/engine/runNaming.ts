// How a run names its frames: its output root, style and rule, and the naming requests to
// the Plot service. The run itself and the names the pages show before a run both come
// from here, so what a page shows and the files a run writes cannot differ.
import { apiNamingMerge, apiNamingSingle } from "../../plot/requests";
import type { NamingMergeResult, PaperRecord } from "../../plot/types";
import { buildNamingFrames, frameIndexOf, usesBlockTokens, type BlockSource } from "./namingFrames";
import { lastPathComponent, splitPath, withoutTrailingSeparator } from "./paths";
import type { MergeTemplate, NamingFrame, PublishEngineParams, PublishOverrides, PublishRow, SingleTemplate } from "./types";

export interface RunSetup {
  outputRoot: string;
  style: string;
  documentName: string;
}

/** The output root (without a trailing separator), the style file name and the drawing name of a run. */
export function runSetupOf(params: PublishEngineParams, overrides: PublishOverrides | undefined): RunSetup {
  return {
    outputRoot: withoutTrailingSeparator(overrides?.outputDirectory || params.saveDir),
    style: overrides?.effectiveStyle || lastPathComponent(params.style) || params.style,
    documentName: overrides?.documentBaseName || params.baseDwgName,
  };
}

export type RunMode = { kind: "single"; template?: SingleTemplate } | { kind: "merge"; template: MergeTemplate };

/**
 * Single pages for an override single template; merged files for a merge template (the
 * override's, else the defaults') that has a merged-file formula; single pages otherwise.
 */
export function runModeOf(params: PublishEngineParams, overrides: PublishOverrides | undefined): RunMode {
  if (!overrides?.singleTemplate) {
    const merge = overrides?.mergeTemplate ?? params.mergeTemplate;
    if (merge?.mergeFileFormula) return { kind: "merge", template: merge };
  }
  return { kind: "single", template: overrides?.singleTemplate ?? params.singleTemplate };
}

export const modeUsesBlocks = (mode: RunMode) =>
  mode.kind === "merge"
    ? usesBlockTokens(mode.template.mergePathFormula, mode.template.mergeFileFormula, mode.template.mergeLabelFormula)
    : usesBlockTokens(mode.template?.singlePathFormula, mode.template?.singleFileFormula);

/** Each frame's named path by index; null when the naming engine did not answer. */
export async function singleNames(outputRoot: string, template: SingleTemplate, frames: NamingFrame[]): Promise<Map<number, string> | null> {
  const reply = await apiNamingSingle(outputRoot, template.singlePathFormula || "", template.singleFileFormula || "", frames, false);
  if (!reply) return null;
  const named = new Map<number, string>();
  for (const entry of reply) if (entry?.fullPath) named.set(entry.index, entry.fullPath);
  return named;
}

export function mergeNames(outputRoot: string, template: MergeTemplate, frames: NamingFrame[]): Promise<NamingMergeResult | null> {
  return apiNamingMerge(
    outputRoot,
    template.mergePathFormula || "",
    template.mergeFileFormula || "",
    template.mergeLabelFormula || "",
    frames,
    false,
  );
}

/** Where a single page is written: its named path, else the row name in the output root. */
export const singleOutputPath = (named: ReadonlyMap<number, string>, outputRoot: string, row: PublishRow, index: number) =>
  named.get(index) || `${outputRoot}/${row.name || index}.pdf`;

export interface PlannedNamesInput {
  params: PublishEngineParams;
  rows: readonly PublishRow[];
  paperList: readonly PaperRecord[];
  sourceDwgPath: string;
  overrides?: PublishOverrides;
  /** Attribute values of a frame's title blocks; the drawing is asked when omitted. */
  blocks?: BlockSource;
  cancelled: () => boolean;
}

/**
 * The name each row would be published under, by frame index: the file name in single
 * mode, the page label in merge mode. Null when the rule names nothing or the naming
 * engine did not answer.
 */
export async function plannedNames(input: PlannedNamesInput): Promise<Record<number, string> | null> {
  const { params, rows, overrides } = input;
  const setup = runSetupOf(params, overrides);
  // Names do not depend on the folder; without one chosen yet they are planned in the root.
  const outputRoot = setup.outputRoot || "/";
  const mode = runModeOf(params, overrides);
  if (mode.kind === "single" && !mode.template?.singleFileFormula) return null;
  const frames = await buildNamingFrames(rows, {
    clientId: params.clientId,
    papers: input.paperList,
    documentName: setup.documentName,
    sourceDwgPath: input.sourceDwgPath,
    style: setup.style,
    overridePaper: overrides?.effectivePaper,
    fallbackPaper: overrides?.fallbackPaper,
    withBlocks: modeUsesBlocks(mode),
    blocks: input.blocks,
    cancelled: input.cancelled,
  });
  if (input.cancelled()) return null;
  const names: Record<number, string> = {};
  if (mode.kind === "single") {
    const named = await singleNames(outputRoot, mode.template!, frames);
    if (!named) return null;
    rows.forEach((row, position) => {
      const index = frameIndexOf(row, position);
      names[index] = splitPath(singleOutputPath(named, outputRoot, row, index)).fileName;
    });
    return names;
  }
  const reply = await mergeNames(outputRoot, mode.template, frames);
  if (!Array.isArray(reply?.results)) return null;
  for (const result of reply.results) for (const page of result.pages ?? []) if (page.pageName) names[page.frameIndex] = page.pageName;
  return names;
}
