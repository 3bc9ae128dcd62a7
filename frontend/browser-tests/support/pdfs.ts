import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";

/** Every PDF below a folder, at any depth; none when the folder is missing. */
export function pdfsUnder(dir: string): string[] {
  if (!existsSync(dir)) return [];
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return pdfsUnder(path);
    return name.toLowerCase().endsWith(".pdf") ? [path] : [];
  });
}

/** Runs Debian's qpdf; a non-zero exit (a damaged file for `--check`) throws. */
export const qpdf = (...args: string[]) => execFileSync("qpdf", args, { encoding: "utf8" });
