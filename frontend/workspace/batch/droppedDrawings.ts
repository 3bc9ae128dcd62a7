// What a drop on the multi-drawing page brings: drawings, drawings found in dropped folders
// (scanned recursively), and the items that could not be used.
import type { DroppedPathInfo } from "../outputFolders/outputFolders";
import { isDrawingPath } from "./batchQueue";

export interface DropSources {
  classify(paths: readonly string[]): Promise<DroppedPathInfo[]>;
  scanFolder(path: string): Promise<string[]>;
}

export interface DroppedDrawings {
  drawings: string[];
  unsupported: number;
  failedFolders: number;
}

export async function collectDroppedDrawings(paths: readonly string[], sources: DropSources): Promise<DroppedDrawings> {
  const infos = await sources.classify(paths);
  // Paths the shell could not classify (gone, unreadable) count as unsupported.
  let unsupported = Math.max(0, paths.length - infos.length);
  let failedFolders = 0;
  const drawings: string[] = [];
  for (const info of infos) {
    if (info.kind === "directory") {
      try {
        drawings.push(...(await sources.scanFolder(info.path)));
      } catch (e) {
        console.warn("[batch] a dropped folder could not be scanned", info.path, e);
        failedFolders += 1;
      }
    } else if (isDrawingPath(info.path)) {
      drawings.push(info.path);
    } else {
      unsupported += 1;
    }
  }
  return { drawings, unsupported, failedFolders };
}
