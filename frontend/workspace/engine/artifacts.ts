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

/** The artifacts that hold each frame, looked up once a run: a run sets a status per frame. */
export function artifactsByFrame(artifacts: readonly PublishArtifact[]): Map<number, PublishArtifact[]> {
  const holders = new Map<number, PublishArtifact[]>();
  for (const artifact of artifacts) {
    for (const page of artifact.pages) {
      const list = holders.get(page.frameIndex);
      if (!list) holders.set(page.frameIndex, [artifact]);
      else if (list[list.length - 1] !== artifact) list.push(artifact);
    }
  }
  return holders;
}

/**
 * Sets a frame's status on its pages in the artifacts that hold it, then rolls those artifacts
 * up from their pages. The others' pages did not change, so their roll-up stands: a publish
 * calls this for every frame, and visiting every artifact each time made a run quadratic in
 * its frames.
 */
export function setFrameStatus(holders: readonly PublishArtifact[], frameIndex: number, status: ArtifactStatus): void {
  for (const artifact of holders) {
    for (const page of artifact.pages) if (page.frameIndex === frameIndex) page.status = status;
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
