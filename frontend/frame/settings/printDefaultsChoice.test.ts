import { describe, expect, it } from "vitest";

import { choosePaper, choosePrinter, chooseStyle, distinctStyles, paperLabel, wantedPaper, wantedStyle } from "./printDefaultsChoice";

const paper = (canonicalName: string, localeName = canonicalName) => ({ canonicalName, localeName, width: 0, height: 0 });

describe("print defaults choice", () => {
  it.each([
    { case: "the stored printer, by name without case or blanks", printers: ["Plotter", "DWG To PDF.pc3"], stored: " plotter ", edited: undefined, want: "Plotter" },
    { case: "the built-in printer when the stored one is gone", printers: ["Plotter", "DWG To PDF.pc3"], stored: "Gone.pc3", edited: undefined, want: "DWG To PDF.pc3" },
    { case: "the first printer when neither is listed", printers: ["Plotter"], stored: "Gone.pc3", edited: undefined, want: "Plotter" },
    { case: "the built-in printer when the client lists none", printers: [], stored: undefined, edited: undefined, want: "DWG To PDF.pc3" },
    { case: "a local edit over everything", printers: ["Plotter"], stored: "Plotter", edited: "Edited.pc3", want: "Edited.pc3" },
  ])("printer: $case", ({ printers, stored, edited, want }) => {
    expect(choosePrinter(printers, stored, edited)).toBe(want);
  });

  it.each([
    { case: "a stored style path matches by base name and case", stored: "C:\\Styles\\Mono.CTB", styles: ["mono.ctb", "acad.ctb"], want: "mono.ctb" },
    { case: "no stored default falls back to monochrome", stored: "system_follow", styles: ["acad.ctb", "monochrome.ctb"], want: "monochrome.ctb" },
    { case: "without monochrome, the first style", stored: "", styles: ["acad.ctb"], want: "acad.ctb" },
    { case: "no styles at all", stored: "grey.ctb", styles: [], want: "monochrome.ctb" },
  ])("style: $case", ({ stored, styles, want }) => {
    expect(chooseStyle(styles, wantedStyle(stored))).toBe(want);
  });

  it.each([
    { case: "paper_follow takes the first paper", stored: "paper_follow", want: "A3" },
    { case: "a stored paper matches by its shown name", stored: "iso a4", want: "A4" },
    { case: "an unknown paper takes the first", stored: "Letter", want: "A3" },
  ])("paper: $case", ({ stored, want }) => {
    expect(choosePaper([paper("A3"), paper("A4", "ISO A4")], wantedPaper(stored))).toBe(want);
  });

  it("keeps the first spelling of a style and drops empty names", () => {
    expect(distinctStyles(["a.ctb", "A.CTB", "b.ctb", " ", "dir/b.CTB", 7])).toEqual(["a.ctb", "b.ctb"]);
  });

  it("shows a paper by its own name, or the stored name when the list lacks it", () => {
    expect(paperLabel([paper("ISO_A4", "ISO A4")], "ISO_A4")).toBe("ISO A4");
    expect(paperLabel([], "ISO_A4")).toBe("ISO_A4");
    expect(choosePaper([], "A4")).toBe("");
  });
});
