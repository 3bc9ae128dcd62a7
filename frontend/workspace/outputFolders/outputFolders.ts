// Dropped paths and output folders, through the desktop shell.
import { useAppUIStore } from "../../frame/appearance/appUIStore";
import { inShell, invoke } from "../../frame/bridge/bridge";
import { describeFailure, failureDetailsLine, FAILURE_CODES } from "../../frame/messages/failures";

export interface DroppedPathInfo {
  path: string;
  kind: "file" | "directory";
}

// Codes, shown through their catalogue sentences.
export const EMPTY_OUTPUT_DIRECTORY = FAILURE_CODES.outputFolderEmpty;
export const NO_NATIVE_OPENER = FAILURE_CODES.outputFolderNoOpener;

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

/** Shows a toast: its kind, its sentence and a details line. */
export type FailureToast = (type: "error", message: string, details: string) => void;

/**
 * Opens an output folder from a button; a refusal becomes an error toast whose sentence is the
 * failure's own in the UI language (set into the page's headline where it has one) and whose
 * details line holds the shell's raw reason.
 */
export async function openOutputFolderOrToast(path: string, toast: FailureToast, headline: (sentence: string) => string = (s) => s): Promise<void> {
  try {
    await openOutputDirectory(path);
  } catch (e) {
    const locale = useAppUIStore.getState().locale;
    const failure = describeFailure(e, locale);
    toast("error", headline(failure.message), failureDetailsLine(failure, locale));
  }
}
