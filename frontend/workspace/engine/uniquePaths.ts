// Output paths that stay unique across the runs of one publish. The naming service keeps the
// files of one naming request apart; a multi-drawing batch names each drawing in a request of
// its own, so two drawings that name the same file would write over each other. The batch
// holds one set of claimed paths for the whole run, and every later file that meets a
// claimed one gets " (2)", " (3)", ... as the naming service gives a repeat in one request.
import { splitPath } from "./paths";

/** File names longer than this many UTF-8 bytes are refused by the file systems we write to. */
const MAX_FILE_NAME_BYTES = 255;
const PDF = /\.pdf$/i;

/** Paths are claimed without regard to case, as the naming service compares them. */
const keyOf = (path: string) => path.toLowerCase();

const encoder = new TextEncoder();

/** The text cut to at most `bytes` UTF-8 bytes, never inside a character. */
function cutUtf8(text: string, bytes: number): string {
  if (encoder.encode(text).length <= bytes) return text;
  let out = "";
  let used = 0;
  for (const ch of text) {
    const size = encoder.encode(ch).length;
    if (used + size > bytes) break;
    out += ch;
    used += size;
  }
  return out;
}

/** The paths written so far in one publish; lent to each engine run of it. */
export class OutputPathClaims {
  private readonly claimed = new Set<string>();
  /**
   * The number the next repeat of a path tries first: hundreds of same-named drawings would
   * otherwise walk " (2)", " (3)", ... from the start for every one of them.
   */
  private readonly nextNumber = new Map<string, number>();

  /** Notes a path some run wrote, so that no later file of the publish takes it. */
  note(path: string): void {
    if (path) this.claimed.add(keyOf(path));
  }

  has(path: string): boolean {
    return this.claimed.has(keyOf(path));
  }

  /** The path itself when free, else the first free " (n)" form of it; either way now claimed. */
  claim(path: string): string {
    const unique = this.free(path);
    this.note(unique);
    return unique;
  }

  private free(path: string): string {
    if (!path || !this.has(path)) return path;
    const { fileName } = splitPath(path);
    const folder = path.slice(0, path.length - fileName.length);
    const base = fileName.replace(PDF, "");
    const extension = fileName.slice(base.length) || ".pdf";
    const key = keyOf(path);
    for (let n = this.nextNumber.get(key) ?? 2; ; n += 1) {
      const suffix = ` (${n})`;
      const candidate = folder + cutUtf8(base, MAX_FILE_NAME_BYTES - extension.length - suffix.length) + suffix + extension;
      if (!this.has(candidate)) {
        this.nextNumber.set(key, n + 1);
        return candidate;
      }
    }
  }
}

/**
 * Makes each planned path unique against the claims and against the earlier ones of the list,
 * in order; without claims the list is given back as it is (one naming request is unique
 * already).
 */
export function claimOutputPaths(paths: readonly string[], claims: OutputPathClaims | undefined): string[] {
  if (!claims) return [...paths];
  return paths.map((path) => claims.claim(path));
}
