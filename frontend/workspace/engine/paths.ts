// Output paths as the CAD side writes them: POSIX paths, or Windows-style paths where
// both separators count and case does not.

/** Drive letter, "\\\\" or "//" in front, or a backslash in a path that does not start with "/". */
export function isWindowsStylePath(path: string): boolean {
  return /^[A-Za-z]:/.test(path) || path.startsWith("\\\\") || path.startsWith("//") || (!path.startsWith("/") && path.includes("\\"));
}

export interface SplitPath {
  directory: string;
  fileName: string;
}

/** The directory and the last component. A drive root keeps its separator ("C:\"). */
export function splitPath(path: string): SplitPath {
  const windows = isWindowsStylePath(path);
  const at = windows ? Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) : path.lastIndexOf("/");
  if (at < 0) return { directory: "", fileName: path };
  let directory = path.slice(0, at);
  if (windows && /^[A-Za-z]:$/.test(directory)) directory += path[at];
  else if (directory === "" && !windows) directory = "/";
  return { directory, fileName: path.slice(at + 1) };
}

export function lastPathComponent(path: string): string {
  const at = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return at < 0 ? path : path.slice(at + 1);
}

/**
 * A directory as compared: no trailing separators ("/" for a root of slashes); a
 * Windows-style one with "/" for either separator and in lower case.
 */
export function directoryKey(path: string): string {
  const windows = isWindowsStylePath(path);
  const trimmed = path.replace(windows ? /[\\/]+$/ : /\/+$/, "");
  if (trimmed === "") return path.startsWith("/") ? "/" : "";
  return windows ? trimmed.replaceAll("\\", "/").toLowerCase() : trimmed;
}

export function sameDirectory(a: string, b: string): boolean {
  return directoryKey(a) === directoryKey(b);
}

/** True when `folder` sits directly inside `root` (and is not the root itself). */
export function isDirectChild(folder: string, root: string): boolean {
  const key = directoryKey(folder);
  if (key === directoryKey(root)) return false;
  return directoryKey(splitPath(key).directory) === directoryKey(root);
}

/** One trailing "/" or "\" removed. */
export function withoutTrailingSeparator(path: string): string {
  return path.endsWith("/") || path.endsWith("\\") ? path.slice(0, -1) : path;
}

/** The drawing's file name as the progress dialog shows it. */
export function displayDrawingName(sourceDwgPath: string, documentBaseName: string): string {
  const name = lastPathComponent(sourceDwgPath) || lastPathComponent(documentBaseName);
  if (name === "") return "";
  return /\.(dwg|dxf)$/i.test(name) ? name : `${name}.dwg`;
}
