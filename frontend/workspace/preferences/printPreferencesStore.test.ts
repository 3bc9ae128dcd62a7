import { describe, expect, it } from "vitest";

import { useCadPrintResourceStore } from "./cadPrintResourceStore";
import { usePrintPreferencesStore } from "./printPreferencesStore";

describe("print preferences store", () => {
  it("starts empty with one PDF per frame and no rule", () => {
    const s = usePrintPreferencesStore.getState();
    expect({
      customOutputPath: s.customOutputPath,
      outputPathsHistory: s.outputPathsHistory,
      deviceVal: s.deviceVal,
      defaultPaperSize: s.defaultPaperSize,
      styleVal: s.styleVal,
      outputMode: s.outputMode,
      namingRulesPool: s.namingRulesPool,
      defaultNamingRuleIds: s.defaultNamingRuleIds,
      activeNamingRuleId: s.activeNamingRuleId,
      namingRule: s.namingRule,
      showOnboarding: s.showOnboarding,
      isSavingSettings: s.isSavingSettings,
      isApplyingConfig: s.isApplyingConfig,
    }).toEqual({
      customOutputPath: "",
      outputPathsHistory: [],
      deviceVal: "",
      defaultPaperSize: "",
      styleVal: "",
      outputMode: "single",
      namingRulesPool: [],
      defaultNamingRuleIds: { model: "", sheetset: "" },
      activeNamingRuleId: "",
      namingRule: "",
      showOnboarding: true,
      isSavingSettings: false,
      isApplyingConfig: false,
    });
  });

  it.each([
    { case: "a new folder goes first", history: ["/b"], add: "/a", expected: ["/a", "/b"] },
    { case: "a known folder moves to the front", history: ["/b", "/a", "/c"], add: "/a", expected: ["/a", "/b", "/c"] },
    { case: "surrounding blanks are trimmed", history: ["/a"], add: "  /a  ", expected: ["/a"] },
    { case: "a blank folder is ignored", history: ["/a"], add: "   ", expected: ["/a"] },
    { case: "no length limit", history: ["/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8", "/9", "/10"], add: "/0", expected: ["/0", "/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8", "/9", "/10"] },
  ])("folder history: $case", ({ history, add, expected }) => {
    usePrintPreferencesStore.getState().setOutputPathsHistory(history);
    usePrintPreferencesStore.getState().addOutputPathToHistory(add);
    expect(usePrintPreferencesStore.getState().outputPathsHistory).toEqual(expected);
  });

  it("keeps the active rule and the model default together", () => {
    const store = usePrintPreferencesStore.getState();
    store.setDefaultNamingRuleIds({ model: "m0", sheetset: "s0" });
    store.setActiveNamingRuleId("m1");
    expect(usePrintPreferencesStore.getState().defaultNamingRuleIds).toEqual({ model: "m1", sheetset: "s0" });
    store.hydrateSettings({ activeNamingRuleId: "m2", deviceVal: "Plotter" });
    expect(usePrintPreferencesStore.getState()).toMatchObject({
      activeNamingRuleId: "m2",
      deviceVal: "Plotter",
      defaultNamingRuleIds: { model: "m2", sheetset: "s0" },
    });
    store.hydrateSettings({ styleVal: "acad.ctb" });
    expect(usePrintPreferencesStore.getState().defaultNamingRuleIds.model).toBe("m2");
  });

  it("CAD resource lists start empty and merge patches", () => {
    expect(useCadPrintResourceStore.getState()).toMatchObject({ printerList: [], styleList: [], paperList: [] });
    useCadPrintResourceStore.getState().hydrateCadData({ printerList: ["DWG To PDF.pc3"] });
    expect(useCadPrintResourceStore.getState()).toMatchObject({ printerList: ["DWG To PDF.pc3"], styleList: [] });
  });
});
