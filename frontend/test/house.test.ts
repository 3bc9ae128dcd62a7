import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";

// The house rules of the front end, checked over the product's source tree. Each finding
// names the file and line.
const ROOT = resolve(__dirname, "..");
const SKIP = new Set(["node_modules", "dist", "test", "browser-tests", "__mocks__"]);

function sources(dir = ROOT): string[] {
  return readdirSync(dir).flatMap((name) => {
    if (SKIP.has(name)) return [];
    const full = join(dir, name);
    if (statSync(full).isDirectory()) return sources(full);
    return /\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name) && !name.endsWith(".d.ts") && !name.endsWith(".config.ts")
      ? [relative(ROOT, full)]
      : [];
  });
}

const files = sources().map((path) => ({ path, lines: readFileSync(join(ROOT, path), "utf8").split("\n") }));

function findings(pattern: RegExp, allowed: (path: string) => boolean): string[] {
  return files.flatMap(({ path, lines }) =>
    allowed(path) ? [] : lines.flatMap((line, i) => (pattern.test(line) ? [`${path}:${i + 1}: ${line.trim()}`] : [])),
  );
}

const BASE = /^frame\/(bridge|lib|messages|appearance|widgets|styles|assets)\//;
const AREAS = /^(workspace|naming|account|updater|support)\/|^frame\/(chrome|dashboard|quick|settings|mainWindow)\//;

function importsOf(path: string, lines: string[]): Array<{ line: number; target: string }> {
  const out: Array<{ line: number; target: string }> = [];
  lines.forEach((text, i) => {
    const m = /^\s*(?:import|export)\b[^"']*["'](\.[^"']+)["']/.exec(text);
    if (m?.[1]) out.push({ line: i + 1, target: relative(ROOT, resolve(ROOT, path, "..", m[1])) });
  });
  return out;
}

describe("house rules", () => {
  it.each([
    { rule: "__PELVAR__ only in the bridge module", pattern: /__PELVAR__/, allowed: (p: string) => p === "frame/bridge/bridge.ts" },
    { rule: "fetch only in plot/ and the app log", pattern: /\bfetch\(/, allowed: (p: string) => p.startsWith("plot/") || p.endsWith("appLog.ts") },
    { rule: "WebSocket only in plot/", pattern: /new WebSocket\(/, allowed: (p: string) => p.startsWith("plot/") },
    { rule: "localStorage only in the storage module", pattern: /localStorage/, allowed: (p: string) => /^frame\/lib\/storage\w*\.ts$/.test(p) },
    { rule: "storage keys only in the storage module", pattern: /["'](draftory_|vaskor_account_snapshot)/, allowed: (p: string) => /^frame\/lib\/storage\w*\.ts$/.test(p) },
    { rule: "animation frames only in frames.ts", pattern: /requestAnimationFrame/, allowed: (p: string) => p === "frame/lib/frames.ts" },
    { rule: "no markup from data", pattern: /dangerouslySetInnerHTML|\.innerHTML\s*=/, allowed: () => false },
    { rule: "no dynamic import", pattern: /\bimport\(/, allowed: () => false },
    { rule: "only plot/ calls the Plot service commands", pattern: /["'](ensure_plot_service|get_plot_service_status)["']/, allowed: (p: string) => p.startsWith("plot/") },
  ])("$rule", ({ pattern, allowed }) => {
    expect(findings(pattern, allowed)).toEqual([]);
  });

  it("base and plot code import no area", () => {
    const bad = files.flatMap(({ path, lines }) =>
      BASE.test(path) || path.startsWith("plot/")
        ? importsOf(path, lines)
            .filter(({ target }) => AREAS.test(target) || /^frame\/[A-Z]/.test(target))
            .map(({ line, target }) => `${path}:${line}: imports ${target}`)
        : [],
    );
    expect(bad).toEqual([]);
  });

  it("nothing reaches into another area past its index", () => {
    const areaOf = (p: string) => /^(workspace|naming|account|updater|support)\//.exec(p)?.[1] ?? null;
    const bad = files.flatMap(({ path, lines }) =>
      importsOf(path, lines)
        .filter(({ target }) => {
          const area = areaOf(target);
          return area !== null && area !== areaOf(path) && target !== area && target !== `${area}/index`;
        })
        .map(({ line, target }) => `${path}:${line}: imports ${target}`),
    );
    expect(bad).toEqual([]);
  });
});
