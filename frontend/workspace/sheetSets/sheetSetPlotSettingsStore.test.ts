import { describe, expect, it } from "vitest";

import { defaultSheetSetPlotPreset, normalizeSheetSetPlotPreset, useSheetSetPlotSettingsStore } from "./sheetSetPlotSettingsStore";

describe("sheet-set plot settings", () => {
  it("start from each layout's own page setup", () => {
    const s = useSheetSetPlotSettingsStore.getState();
    expect(s).toMatchObject({
      printer: "inheritLayout",
      paper: "",
      style: "inheritLayout",
      scaleMode: "inheritLayout",
      scaleDenominator: 100,
      scaleUnits: "inheritLayout",
      orientation: "inheritLayout",
      outputMode: "single",
      activeNamingRuleId: "",
      papersByPrinter: {},
    });
  });

  it.each([
    { case: "empty printer and style inherit", preset: { printer: "", style: "" }, expected: {} },
    { case: "a named printer stays", preset: { printer: "Plotter", paper: "ISO_A1" }, expected: { printer: "Plotter", paper: "ISO_A1" } },
    { case: "a scale mode other than custom inherits", preset: { scaleMode: "fit" }, expected: {} },
    { case: "custom scale stays", preset: { scaleMode: "custom", scaleDenominator: 50 }, expected: { scaleMode: "custom", scaleDenominator: 50 } },
    { case: "zero denominator", preset: { scaleDenominator: 0 }, expected: {} },
    { case: "infinite denominator", preset: { scaleDenominator: Infinity }, expected: {} },
    { case: "text denominator", preset: { scaleDenominator: "20" }, expected: {} },
    { case: "known units and orientation stay", preset: { scaleUnits: "inches", orientation: "portrait" }, expected: { scaleUnits: "inches", orientation: "portrait" } },
    { case: "unknown units and orientation inherit", preset: { scaleUnits: "feet", orientation: "" }, expected: {} },
    { case: "merge stays, anything else is single", preset: { outputMode: "merge" }, expected: { outputMode: "merge" } },
    { case: "unknown output mode", preset: { outputMode: "zip" }, expected: {} },
    { case: "missing rule id", preset: { activeNamingRuleId: undefined }, expected: {} },
  ])("preset: $case", ({ preset, expected }) => {
    expect(normalizeSheetSetPlotPreset(preset)).toEqual({ ...defaultSheetSetPlotPreset(), ...expected });
  });

  it("a new printer drops the paper of the old one; papers are cached per printer", () => {
    const store = useSheetSetPlotSettingsStore.getState();
    store.applyPreset({ printer: "A", paper: "ISO_A3" });
    store.setPrinter("B");
    store.cachePapers("B", [{ canonicalName: "ISO_A4", localeName: "A4", width: 210, height: 297 }]);
    expect(useSheetSetPlotSettingsStore.getState()).toMatchObject({ printer: "B", paper: "" });
    expect(Object.keys(useSheetSetPlotSettingsStore.getState().papersByPrinter)).toEqual(["B"]);
  });
});
