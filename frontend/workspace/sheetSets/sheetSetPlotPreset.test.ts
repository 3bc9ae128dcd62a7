import { describe, expect, it } from "vitest";

import { isSheetSetPlotComplete, parseSheetSetPlotPreset, sheetSetPlotRequest, typedScaleDenominator } from "./sheetSetPlotPreset";
import { defaultSheetSetPlotPreset, normalizeSheetSetPlotPreset } from "./sheetSetPlotSettingsStore";

const full = {
  printer: "DWG To PDF.pc3",
  paper: "ISO_A1_(841.00_x_594.00_MM)",
  style: "monochrome.ctb",
  scaleMode: "custom",
  scaleDenominator: 50,
  scaleUnits: "millimeters",
  orientation: "landscape",
  outputMode: "merge",
  activeNamingRuleId: "tpl-sheetset-default",
};

describe("parseSheetSetPlotPreset (strict) against applyPreset (lenient)", () => {
  it.each([
    { case: "a complete record", patch: {} },
    { case: "inherited fields", patch: { printer: "inheritLayout", style: "inheritLayout", scaleMode: "inheritLayout", scaleUnits: "inheritLayout", orientation: "inheritLayout" } },
  ])("accepts $case, as applyPreset keeps it", ({ patch }) => {
    const record = { ...full, ...patch };
    const parsed = parseSheetSetPlotPreset(JSON.stringify(record));
    expect(parsed).toEqual(record);
    expect(normalizeSheetSetPlotPreset(record)).toEqual(record);
  });

  it.each([
    { case: "a zero denominator", patch: { scaleDenominator: 0 }, lenient: { scaleDenominator: 100 } },
    { case: "a text denominator", patch: { scaleDenominator: "50" }, lenient: { scaleDenominator: 100 } },
    { case: "an orientation outside the three", patch: { orientation: "upside" }, lenient: { orientation: "inheritLayout" } },
    { case: "unknown units", patch: { scaleUnits: "feet" }, lenient: { scaleUnits: "inheritLayout" } },
    { case: "an unknown scale mode", patch: { scaleMode: "fit" }, lenient: { scaleMode: "inheritLayout" } },
    { case: "an unknown output mode", patch: { outputMode: "zip" }, lenient: { outputMode: "single" } },
    { case: "a printer that is no text", patch: { printer: 7 }, lenient: { printer: "inheritLayout" } },
    { case: "a missing rule id", patch: { activeNamingRuleId: undefined }, lenient: { activeNamingRuleId: "" } },
  ])("refuses $case, which applyPreset repairs", ({ patch, lenient }) => {
    const record = { ...full, ...patch };
    expect(parseSheetSetPlotPreset(JSON.stringify(record))).toBeNull();
    expect(normalizeSheetSetPlotPreset(record)).toEqual({ ...full, ...lenient });
  });

  it.each([
    { case: "blank text", text: "  " },
    { case: "bad JSON", text: "{printer:" },
    { case: "an array", text: "[]" },
    { case: "a JSON text value", text: '"x"' },
    { case: "null", text: "null" },
  ])("gives none for $case", ({ text }) => {
    expect(parseSheetSetPlotPreset(text)).toBeNull();
  });

  it("keeps only the preset's fields", () => {
    expect(Object.keys(parseSheetSetPlotPreset(JSON.stringify({ ...full, extra: 1 }))!)).not.toContain("extra");
  });
});

describe("the plot part of a request", () => {
  it("inherits everything by default and overrides what is set", () => {
    expect(sheetSetPlotRequest(defaultSheetSetPlotPreset())).toEqual({
      device: { mode: "inheritLayout" },
      style: { mode: "inheritLayout" },
      scale: { mode: "inheritLayout", units: "inheritLayout" },
      orientation: "inheritLayout",
      plotArea: "layout",
    });
    expect(sheetSetPlotRequest(full as never)).toEqual({
      device: { mode: "override", printer: full.printer, paper: full.paper },
      style: { mode: "override", name: "monochrome.ctb" },
      scale: { mode: "custom", denominator: 50, units: "millimeters" },
      orientation: "landscape",
      plotArea: "layout",
    });
  });

  it.each([
    { case: "defaults", s: {}, complete: true },
    { case: "a printer without paper", s: { printer: "P" }, complete: false },
    { case: "a printer with paper", s: { printer: "P", paper: "A4" }, complete: true },
    { case: "a custom scale of 0", s: { scaleMode: "custom", scaleDenominator: 0 }, complete: false },
  ])("complete with $case: $complete", ({ s, complete }) => {
    expect(isSheetSetPlotComplete({ ...defaultSheetSetPlotPreset(), ...s } as never)).toBe(complete);
  });

  it.each([
    { text: "25", value: 25 },
    { text: "abc", value: 1 },
    { text: "", value: 1 },
    { text: "-3", value: 0.0001 },
    { text: "0", value: 0.0001 },
  ])("typed denominator $text is $value", ({ text, value }) => {
    expect(typedScaleDenominator(text)).toBe(value);
  });
});
