import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";

import { developmentLeftovers } from "./buildRules";

// The shell embeds exactly the four files of the production build; this check runs right
// after `vite build` so a configuration change that splits the bundle fails the build.
const outDir = resolve(__dirname, "..", process.env.PELVAR_FRONTEND_OUT_DIR || "dist");

function listFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? listFiles(full) : [relative(outDir, full)];
  });
}

describe("production build", () => {
  const files = existsSync(outDir) ? listFiles(outDir).sort() : [];

  it("writes exactly the entry page, one script, one stylesheet and the icon", () => {
    expect(files).toHaveLength(4);
    expect(files).toContain("index.html");
    expect(files.filter((f) => /^assets\/index-[\w-]+\.js$/.test(f))).toHaveLength(1);
    expect(files.filter((f) => /^assets\/index-[\w-]+\.css$/.test(f))).toHaveLength(1);
    expect(files.filter((f) => /^assets\/pelvar-icon-[\w-]+\.png$/.test(f))).toHaveLength(1);
  });

  it("refers from the entry page to exactly the other three files", () => {
    const html = readFileSync(join(outDir, "index.html"), "utf8");
    const refs = [...html.matchAll(/(?:src|href)="([^"]+)"/g)]
      .map((m) => m[1] ?? "")
      .filter((r) => !/^[a-z]+:/i.test(r))
      .map((r) => r.replace(/^\//, ""))
      .sort();
    expect(refs).toEqual(files.filter((f) => f !== "index.html"));
  });

  it("keeps test fakes and development origins out of the script", () => {
    const script = files.find((f) => f.endsWith(".js"));
    const text = readFileSync(join(outDir, script ?? ""), "utf8");
    expect(developmentLeftovers(text)).toEqual([]);
  });

  it("ships a 256 x 256 RGBA page icon", () => {
    const icon = files.find((f) => f.endsWith(".png"));
    const png = readFileSync(join(outDir, icon ?? ""));
    expect(png.readUInt32BE(16)).toBe(256);
    expect(png.readUInt32BE(20)).toBe(256);
    expect(png[25]).toBe(6); // colour type 6: RGBA
  });
});
