// The merge step of a merge run: join each planned file's plotted pages into it.
import { apiPdfMergeSpecific } from "../../plot/requests";
import type { PdfMergeTask } from "../../plot/types";
import { moveArtifact } from "./artifacts";
import type { ProgressRecord } from "./progressRecord";
import type { RunText } from "./runText";
import type { PublishArtifact } from "./types";
import type { OutputPathClaims } from "./uniquePaths";

export interface MergeStep {
  artifacts: PublishArtifact[];
  /** The PDF each plotted frame was written to, by frame index. */
  plotted: ReadonlyMap<number, string>;
  claims: OutputPathClaims | undefined;
  progress: ProgressRecord;
  text: RunText;
}

/** The merge tasks of the planned files; a frame that was never plotted is logged and left out. */
function mergeTasks({ artifacts, plotted, progress, text }: MergeStep): PdfMergeTask[] {
  const tasks: PdfMergeTask[] = [];
  for (const artifact of artifacts) {
    const sources: PdfMergeTask["sources"] = [];
    for (const page of artifact.pages) {
      const pdfPath = plotted.get(page.frameIndex);
      if (!pdfPath) {
        progress.log(text("mergeFrameMissing", { index: page.frameIndex }));
        continue;
      }
      sources.push({ pdfPath, pageName: page.name });
    }
    if (sources.length > 0) tasks.push({ outputPath: artifact.fullPath, sources });
  }
  return tasks;
}

/** Merges the plotted pages and marks each planned file generated or failed as the Plot service answers. */
export async function mergePlottedPages(step: MergeStep, resultCount: number, totalTasks: number | undefined): Promise<void> {
  const { artifacts, claims, progress, text } = step;
  progress.log(text("mergeNaming"), { percent: 85, dwgPercent: 85, status: text("mergeNaming") });
  if (resultCount === 0) {
    progress.log(text("mergeNamingEmpty"));
    return;
  }
  progress.log(text("mergeNamingTasks", { count: totalTasks ?? resultCount }));
  const tasks = mergeTasks(step);
  if (tasks.length === 0) return;

  progress.log(text("mergeTasksStarted", { count: tasks.length }), { percent: 90, dwgPercent: 90, status: text("mergingPdf") });
  const reply = await apiPdfMergeSpecific(tasks);
  if (!reply || !Array.isArray(reply.results)) {
    for (const artifact of artifacts) if (artifact.status !== "failed") artifact.status = "failed";
    progress.log(text("mergeApiFailed"));
    return;
  }
  reply.results.forEach((entry, k) => {
    const task = tasks[k];
    const artifact = artifacts.find((a) => a.fullPath === task?.outputPath || a.fullPath === entry?.outputPath);
    if (!artifact || !entry) return;
    if (entry.success) {
      moveArtifact(artifact, entry.outputPath);
      claims?.note(entry.outputPath);
      artifact.status = "generated";
      progress.log(text("mergeCompleted", { path: entry.outputPath, pages: entry.totalPages }));
    } else {
      artifact.status = "failed";
      progress.log(text("mergeFailed", { path: artifact.fullPath, detail: entry.error || text("unknownError") }));
    }
  });
}
