import { describe, expect, it } from "vitest";

import type { PaperRecord } from "../../plot/types";
import { framePaper, plotRotation, resolvePaper } from "./papers";
import { directoryKey, isDirectChild, isWindowsStylePath, splitPath } from "./paths";
import { framePercent } from "./progressRecord";
import { displayDrawingName } from "./paths";
import { temporaryFolderName } from "./temporaryFolder";
import { claimOutputPaths, OutputPathClaims } from "./uniquePaths";

const A3: PaperRecord = { canonicalName: "ISO_A3_(420.00_x_297.00_MM)", localeName: "ISO A3", width: 420, height: 297 };
const A3P: PaperRecord = { canonicalName: "ISO_A3_(297.00_x_420.00_MM)", localeName: "ISO A3 portrait", width: 297, height: 420 };
const A4: PaperRecord = { canonicalName: "ISO_A4_(297.00_x_210.00_MM)", localeName: "ISO A4", width: 297, height: 210 };
const papers = [A3, A3P, A4];

describe("paper resolution", () => {
  it.each([
    ["canonical name, other case", "iso_a4_(297.00_x_210.00_mm)", A4],
    ["locale name, other case", "iso a3", A3],
    ["unknown name", "Letter", undefined],
    ["empty name", "", undefined],
  ])("resolves by %s", (_label, name, expected) => {
    expect(resolvePaper(name, papers)).toBe(expected);
  });

  const own = { matchedPaperCanon: A3.canonicalName, paperName: "ISO A3" };
  it.each([
    ["the override first", own, "ISO A4", "ISO A3", A4, "override"],
    ["the row's own when the override does not resolve", own, "Letter", "ISO A4", A3, "own"],
    ["the row's paper name when it has no canonical name", { paperName: "iso a4" }, undefined, undefined, A4, "own"],
    ["the fallback last", { paperName: "" }, undefined, "ISO A3", A3, "fallback"],
  ])("takes %s", (_label, row, override, fallback, paper, source) => {
    expect(framePaper(row, papers, override, fallback)).toEqual({ paper, source });
  });

  it("has no paper when nothing resolves", () => {
    expect(framePaper({ paperName: "Custom" }, papers, "Letter", "Tabloid")).toBeUndefined();
  });
});

describe("rotation", () => {
  it.each([
    [420, 297, "297x420", "portrait"],
    [420, 297, "420x297", "landscape"],
    [297, 420, "297x420", "landscape"],
    [297, 420, "420x297", "portrait"],
    [300, 300, "297x420", "landscape"],
    [300, 300, "420x297", "portrait"],
  ])("a %dx%d frame on a %s paper is %s", (w, h, paper, expected) => {
    expect(plotRotation(w, h, paper === "420x297" ? A3 : A3P)).toBe(expected);
  });
});

describe("temporary folder name", () => {
  it.each([
    [new Date(2026, 11, 16, 3, 4, 5), 0.123456789, "20261216030405_12345678"],
    [new Date(2026, 0, 1, 23, 59, 59), 0, "20260101235959_00000000"],
    [new Date(2026, 0, 1, 0, 0, 0), 0.99999999999, "20260101000000_99999999"],
  ])("at %s with %d is %s", (now, random, expected) => {
    expect(temporaryFolderName(now, random)).toBe(expected);
    expect(temporaryFolderName(now, random)).toMatch(/^[0-9]{14}_[0-9]{8}$/);
  });
});

describe("paths", () => {
  it.each([
    ["C:\\out\\a.pdf", true],
    ["c:/out/a.pdf", true],
    ["\\\\server\\share\\a.pdf", true],
    ["//server/share/a.pdf", true],
    ["out\\a.pdf", true],
    ["/home/u/a\\b.pdf", false],
    ["/home/u/a.pdf", false],
    ["relative/a.pdf", false],
  ])("%j is Windows-style: %s", (path, expected) => {
    expect(isWindowsStylePath(path)).toBe(expected);
  });

  it.each([
    ["C:\\out\\sub\\a.pdf", "C:\\out\\sub", "a.pdf"],
    ["C:\\a.pdf", "C:\\", "a.pdf"],
    ["C:/a.pdf", "C:/", "a.pdf"],
    ["C:\\out/mixed\\a.pdf", "C:\\out/mixed", "a.pdf"],
    ["/home/u/a\\b.pdf", "/home/u", "a\\b.pdf"],
    ["/a.pdf", "/", "a.pdf"],
    ["a.pdf", "", "a.pdf"],
  ])("splits %j into %j and %j", (path, directory, fileName) => {
    expect(splitPath(path)).toEqual({ directory, fileName });
  });

  it.each([
    ["/out/", "/out"],
    ["///", "/"],
    ["C:\\Out\\\\", "c:/out"],
    ["C:\\Out/Sub\\", "c:/out/sub"],
    ["/Out/A", "/Out/A"],
  ])("compares %j as %j", (path, key) => {
    expect(directoryKey(path)).toBe(key);
  });

  it.each([
    ["/out/20261216030405_12345678", "/out", true],
    ["/out/20261216030405_12345678/", "/out/", true],
    ["/out", "/out", false],
    ["/out/a/b", "/out", false],
    ["/elsewhere/x", "/out", false],
    ["/Out/x", "/out", false],
    ["C:\\Out\\tmp", "c:/out", true],
    ["/x", "/", true],
  ])("%j directly inside %j: %s", (folder, root, expected) => {
    expect(isDirectChild(folder, root)).toBe(expected);
  });
});

describe("progress and names", () => {
  it.each([
    [0, 4, 20],
    [1, 4, 36],
    [4, 4, 85],
    [9, 4, 85],
    [-1, 4, 20],
    [0, 0, 20],
  ])("%d of %d frames is %d percent", (done, total, percent) => {
    expect(framePercent(done, total)).toBe(percent);
  });

  it.each([
    ["/d/Plan.dwg", "", "Plan.dwg"],
    ["C:\\d\\Plan.DXF", "", "Plan.DXF"],
    ["", "Tower", "Tower.dwg"],
    ["", "", ""],
  ])("shows the drawing of %j / %j as %j", (path, base, expected) => {
    expect(displayDrawingName(path, base)).toBe(expected);
  });
});

describe("output paths claimed across the runs of one publish", () => {
  it.each([
    { case: "a free path stays", taken: [], path: "/out/Plan.pdf", unique: "/out/Plan.pdf" },
    { case: "a repeat takes (2)", taken: ["/out/Plan.pdf"], path: "/out/Plan.pdf", unique: "/out/Plan (2).pdf" },
    { case: "case does not tell files apart", taken: ["/out/plan.PDF"], path: "/out/Plan.pdf", unique: "/out/Plan (2).pdf" },
    { case: "the next free number", taken: ["/out/Plan.pdf", "/out/Plan (2).pdf"], path: "/out/Plan.pdf", unique: "/out/Plan (3).pdf" },
    { case: "a Windows-style path keeps its separator", taken: ["C:\\Out\\Plan.pdf"], path: "C:\\Out\\Plan.pdf", unique: "C:\\Out\\Plan (2).pdf" },
    { case: "another folder is another file", taken: ["/out/A/Plan.pdf"], path: "/out/B/Plan.pdf", unique: "/out/B/Plan.pdf" },
  ])("$case", ({ taken, path, unique }) => {
    const claims = new OutputPathClaims();
    for (const p of taken) claims.note(p);
    expect(claims.claim(path)).toBe(unique);
    expect(claims.has(unique)).toBe(true);
  });

  it("keeps a long name within the file system's 255 bytes, never cutting a character", () => {
    const base = "ab" + "图".repeat(83); // 251 bytes: the longest base a ".pdf" file may have
    const claims = new OutputPathClaims();
    claims.note(`/out/${base}.pdf`);
    const unique = claims.claim(`/out/${base}.pdf`);
    const name = unique.slice("/out/".length);
    expect(new TextEncoder().encode(name).length).toBeLessThanOrEqual(255);
    expect(name).toBe("ab" + "图".repeat(81) + " (2).pdf");
  });

  it("gives hundreds of same-named drawings a number each, skipping numbers taken meanwhile", () => {
    const claims = new OutputPathClaims();
    claims.note("/out/Plan.pdf");
    claims.note("/out/Plan (3).pdf");
    const repeats = Array.from({ length: 400 }, () => claims.claim("/out/Plan.pdf"));
    expect(repeats.slice(0, 3)).toEqual(["/out/Plan (2).pdf", "/out/Plan (4).pdf", "/out/Plan (5).pdf"]);
    expect(new Set(repeats).size).toBe(400);
    expect(repeats.at(-1)).toBe("/out/Plan (402).pdf");
    // A number some run wrote on its own is still never handed out again.
    claims.note("/out/Plan (403).pdf");
    expect(claims.claim("/out/PLAN.pdf")).toBe("/out/PLAN (404).pdf");
  });

  it("without claims gives the list back as it is", () => {
    expect(claimOutputPaths(["/o/a.pdf", "/o/a.pdf"], undefined)).toEqual(["/o/a.pdf", "/o/a.pdf"]);
    expect(claimOutputPaths(["/o/a.pdf", "/o/a.pdf"], new OutputPathClaims())).toEqual(["/o/a.pdf", "/o/a (2).pdf"]);
  });
});
