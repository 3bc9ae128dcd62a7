/**
 * The file order of the browser and end-to-end tiers. In a fresh clone Vitest knows no file's
 * duration and starts the largest files first, but the longest-running files are not the
 * largest: on two cores the longest one started last and kept its tier waiting for it for two
 * minutes. The files named (without their suffix) start first, in the order given, which is
 * longest first as a two-core run measured them; the others keep the order they came in.
 */
export function longestFirst<File extends { moduleId: string }>(names: readonly string[], files: readonly File[]): File[] {
  const rank = (file: File) => {
    const name = (file.moduleId.split("/").pop() ?? "").replace(/\.(e2e|browser)\.ts$/, "");
    const i = names.indexOf(name);
    return i < 0 ? names.length : i;
  };
  return [...files].sort((a, b) => rank(a) - rank(b));
}
