import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";

import { colourLiterals } from "./colourLiterals";

const ROOT = resolve(__dirname, "..");
const SKIP = new Set(["node_modules", "dist"]);

function moduleStylesheets(dir = ROOT): string[] {
  return readdirSync(dir).flatMap((name) => {
    if (SKIP.has(name)) return [];
    const full = join(dir, name);
    if (statSync(full).isDirectory()) return moduleStylesheets(full);
    return name.endsWith(".module.css") ? [full] : [];
  });
}

describe("colour literals", () => {
  it("no module stylesheet has one: colours come from the theme's tokens", () => {
    const found = moduleStylesheets().flatMap((file) =>
      colourLiterals(readFileSync(file, "utf8")).map(({ line, text }) => `${relative(ROOT, file)}:${line}: ${text}`),
    );
    expect(found).toEqual([]);
  });

  it.each([
    { case: "a hex colour", css: ".a { color: #fff; }", found: true },
    { case: "a token's fallback", css: ".a { color: var(--pv-text, #1d1d1f); }", found: true },
    { case: "rgba in a shadow", css: ".a { box-shadow: 0 1px 1px rgba(0, 0, 0, 0.06); }", found: true },
    { case: "a named colour", css: ".a { border-color: white; }", found: true },
    { case: "a token", css: ".a { color: var(--pv-text); }", found: false },
    { case: "white-space", css: ".a { white-space: nowrap; }", found: false },
    { case: "a comment", css: "/* #fff on accent */ .a { color: var(--pv-text-on-fill); }", found: false },
    { case: "an inline SVG", css: ".a { background: url(\"data:image/svg+xml,%3Csvg stroke='white'/%3E\"); }", found: false },
    { case: "an id selector of hex letters", css: "#fade { color: var(--pv-text); }", found: false },
  ])("$case", ({ css, found }) => {
    expect(colourLiterals(css).length > 0).toBe(found);
  });
});
