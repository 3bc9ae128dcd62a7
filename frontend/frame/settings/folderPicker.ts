// Choosing an output folder: the shell's native folder dialog, or in a plain browser the
// browser's folder picker, which reveals only the folder's name.
import { inShell, openDialog } from "../bridge/bridge";

export type FolderPick =
  | { kind: "native"; path: string }
  | { kind: "browser"; name: string }
  | { kind: "cancelled" };

/** The folder name of a browser folder pick: the first part of the first file's relative path. */
export function browserFolderName(files: ArrayLike<{ webkitRelativePath?: string; name: string }>): string {
  const first = files[0];
  if (!first) return "";
  return (first.webkitRelativePath || first.name).split("/")[0] ?? "";
}

function pickInBrowser(): Promise<FolderPick> {
  return new Promise((resolve, reject) => {
    const input = document.createElement("input");
    input.type = "file";
    input.setAttribute("webkitdirectory", "");
    input.setAttribute("directory", "");
    input.style.display = "none";
    const done = (pick: FolderPick) => {
      input.remove();
      resolve(pick);
    };
    input.addEventListener("change", () => {
      const name = input.files ? browserFolderName(input.files) : "";
      done(name ? { kind: "browser", name } : { kind: "cancelled" });
    });
    input.addEventListener("cancel", () => done({ kind: "cancelled" }));
    document.body.appendChild(input);
    try {
      input.click();
    } catch (e) {
      input.remove();
      reject(e);
    }
  });
}

export async function pickOutputFolder(title: string): Promise<FolderPick> {
  if (!inShell()) return pickInBrowser();
  const chosen = await openDialog({ directory: true, multiple: false, title });
  const path = Array.isArray(chosen) ? chosen[0] : chosen;
  return path ? { kind: "native", path } : { kind: "cancelled" };
}
