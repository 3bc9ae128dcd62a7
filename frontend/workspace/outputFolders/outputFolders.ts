// Dropped paths and output folders, through the desktop shell.
import { inShell, invoke } from "../../frame/bridge/bridge";

export interface DroppedPathInfo {
  path: string;
  kind: "file" | "directory";
}

export const EMPTY_OUTPUT_DIRECTORY = "输出目录为空。";
export const NO_NATIVE_OPENER = "当前环境不支持原生打开目录，请使用桌面客户端。";

/** Which dropped paths are files and which folders; nothing outside the shell. */
export async function classifyDroppedPaths(paths: readonly string[]): Promise<DroppedPathInfo[]> {
  if (!inShell()) return [];
  return invoke("classify_dropped_paths", { paths: [...paths] });
}

/** Shows an output folder in the file manager; rejects with the shell's reason. */
export async function openOutputDirectory(path: string): Promise<void> {
  const trimmed = path.trim();
  if (trimmed === "") throw new Error(EMPTY_OUTPUT_DIRECTORY);
  if (!inShell()) throw new Error(NO_NATIVE_OPENER);
  try {
    await invoke("open_output_directory", { path: trimmed });
  } catch (e) {
    throw e instanceof Error ? e : new Error(String(e));
  }
}
