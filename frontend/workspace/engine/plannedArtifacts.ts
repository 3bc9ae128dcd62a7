// The files a run plans before its first plot: one per frame in single mode, the named
// merged files in merge mode.
import type { NamingMergeResult } from "../../plot/types";
import { splitPath } from "./paths";
import { withoutPdfExtension } from "./artifacts";
import type { RunText } from "./runText";
import type { NamingFrame, PublishArtifact, PublishRow } from "./types";

const paperOf = (frames: readonly NamingFrame[], index: number) => frames.find((f) => f.index === index)?.paper ?? "";

/** One planned file per frame, at the path planned for its frame index. */
export function singleArtifacts(
  rows: readonly PublishRow[],
  indexes: readonly number[],
  planned: ReadonlyMap<number, string>,
  frames: readonly NamingFrame[],
  text: RunText,
): PublishArtifact[] {
  return rows.map((row, position) => {
    const index = indexes[position]!;
    const fullPath = planned.get(index)!;
    const { directory, fileName } = splitPath(fullPath);
    return {
      id: `file-${index}`,
      directoryPath: directory,
      fileName,
      fullPath,
      status: "planned",
      pages: [
        {
          id: `page-${index}`,
          frameIndex: index,
          name: withoutPdfExtension(fileName) || row.name || text("pageName", { index }),
          paper: paperOf(frames, index),
          status: "planned",
        },
      ],
    };
  });
}

/** The merged files the Plot service named, each at its claimed path (`paths`, in the same order). */
export function mergeArtifacts(results: readonly NamingMergeResult["results"][number][], paths: readonly string[], frames: readonly NamingFrame[], text: RunText): PublishArtifact[] {
  return results.map((entry, i) => {
    const fullPath = paths[i]!;
    const renamed = fullPath !== (entry.fullPath ?? "");
    const split = splitPath(fullPath);
    return {
      id: `merge-file-${i + 1}`,
      directoryPath: (!renamed && entry.directoryPath) || split.directory,
      fileName: (!renamed && entry.fileName) || split.fileName,
      fullPath,
      status: "planned",
      pages: (entry.pages ?? []).map((page, j) => ({
        id: `merge-page-${i + 1}-${j + 1}`,
        frameIndex: page.frameIndex,
        name: page.pageName || text("pageName", { index: j + 1 }),
        paper: paperOf(frames, page.frameIndex),
        status: "planned",
      })),
    };
  });
}
