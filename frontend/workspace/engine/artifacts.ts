// The planned output files of a run and how their statuses follow the frames.
import { directoryKey, splitPath } from "./paths";
import type { ArtifactStatus, PublishArtifact } from "./types";

export const withoutPdfExtension = (fileName: string) => fileName.replace(/\.pdf$/i, "");

/** The one directory every artifact shares, else the output root. */
export function openTargetOf(artifacts: readonly PublishArtifact[], outputRoot: string): string {
  const first = artifacts[0];
  if (!first) return outputRoot;
  const key = directoryKey(first.directoryPath);
  return artifacts.every((a) => directoryKey(a.directoryPath) === key) ? first.directoryPath : outputRoot;
}

/** Points an artifact at another file, e.g. the path the plug-in reports it wrote. */
export function moveArtifact(artifact: PublishArtifact, fullPath: string): void {
  const { directory, fileName } = splitPath(fullPath);
  artifact.fullPath = fullPath;
  artifact.directoryPath = directory;
  artifact.fileName = fileName;
}

/**
 * Sets a frame's status on its pages, then rolls the artifacts holding that frame up from their
 * pages. The others' pages did not change, so their roll-up stands: a publish calls this for
 * every frame, and rolling every artifact up each time made a run quadratic in its frames.
 */
export function setFrameStatus(artifacts: readonly PublishArtifact[], frameIndex: number, status: ArtifactStatus): void {
  for (const artifact of artifacts) {
    let holds = false;
    for (const page of artifact.pages) {
      if (page.frameIndex !== frameIndex) continue;
      page.status = status;
      holds = true;
    }
    if (!holds) continue;
    const statuses = artifact.pages.map((p) => p.status);
    if (statuses.every((s) => s === "generated")) artifact.status = "generated";
    else if (statuses.includes("failed")) artifact.status = "failed";
    else if (statuses.includes("cancelled")) artifact.status = "cancelled";
  }
}

/** After a cancelled run, whatever was still planned will not come. */
export function cancelPlanned(artifacts: readonly PublishArtifact[]): void {
  for (const artifact of artifacts) {
    for (const page of artifact.pages) if (page.status === "planned") page.status = "cancelled";
    if (artifact.status === "planned") artifact.status = "cancelled";
  }
}

export const cloneArtifacts = (artifacts: readonly PublishArtifact[]): PublishArtifact[] =>
  artifacts.map((a) => ({ ...a, pages: a.pages.map((p) => ({ ...p })) }));
