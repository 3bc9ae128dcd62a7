// The merge run's own temporary folder below the output root, and its removal.
import { deletePublishTempDir } from "../../plot/requests";
import { isDirectChild } from "./paths";

const two = (n: number) => String(n).padStart(2, "0");

/** "YYYYMMDDhhmmss_NNNNNNNN": the only folder name the Plot service agrees to delete. */
export function temporaryFolderName(now = new Date(), random = Math.random()): string {
  const stamp =
    String(now.getFullYear()).padStart(4, "0") +
    two(now.getMonth() + 1) +
    two(now.getDate()) +
    two(now.getHours()) +
    two(now.getMinutes()) +
    two(now.getSeconds());
  return `${stamp}_${String(Math.floor(random * 100000000) % 100000000).padStart(8, "0")}`;
}

/**
 * Removes the run's own temporary folder and says whether that worked. Paths the plug-in
 * reports having written elsewhere are never a reason to delete their folders: below the
 * output root they may be the user's own. Null when the folder is not the run's to remove.
 */
export async function removeTemporaryFolder(tempDir: string, outputRoot: string): Promise<boolean | null> {
  if (!isDirectChild(tempDir, outputRoot)) return null;
  return deletePublishTempDir(tempDir);
}
