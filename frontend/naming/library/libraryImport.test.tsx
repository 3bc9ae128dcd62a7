// An import into a large library: each row shown is worked out once when the new list arrives,
// not again when the transfer starts or ends, so the work follows the rows shown.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";

import { SystemSettingsContext, type SystemSettingsContextValue } from "../../frame/settings/SystemSettingsContent";
import { bindPlotRuntime, resetPlotOrigin } from "../../plot/origin";
import { installFakeFetch, type FakeFetch } from "../../test/fakeFetch";
import { usePrintPreferencesStore, type NamingRule } from "../../workspace";
import { NamingRulesLibraryPage } from "./NamingRulesLibraryPage";

const rowWork = vi.hoisted(() => ({ count: 0 }));
vi.mock("../engine/validation", async (importOriginal) => {
  const real = await importOriginal<typeof import("../engine/validation")>();
  return {
    ...real,
    ruleVariableWarnings: (rule: Parameters<typeof real.ruleVariableWarnings>[0]) => {
      rowWork.count += 1;
      return real.ruleVariableWarnings(rule);
    },
  };
});

let net: FakeFetch;
beforeEach(() => {
  net = installFakeFetch();
  bindPlotRuntime({ origin: "http://127.0.0.1:49152" });
});
afterEach(() => resetPlotOrigin());

const template = (id: string, index: number, isDefault: boolean) => ({
  id, builtInKey: null, name: `Rule ${id}`, description: "", publishTarget: index % 2 ? "model" : "sheetset",
  outputMode: "single", isDefault, singleFileFormula: "[frame.dwgname]-[frame.index]", singlePathFormula: "",
  mergeFileFormula: "[frame.dwgname]", mergePathFormula: "", mergeLabelFormula: "[frame.index]", rootSheetsAsSingle: false,
});

it("imports 100 rules into a library of 103 working out each row shown once", async () => {
  const before = Array.from({ length: 103 }, (_, i) => template(`r${i}`, i, i < 2));
  const after = [...before, ...Array.from({ length: 100 }, (_, i) => template(`n${i}`, i, false))];
  usePrintPreferencesStore.setState({
    namingRulesPool: before.map((t) => ({ ...t, builtInKey: undefined, formula: t.singleFileFormula, mergeFormula: t.mergeFileFormula }) as NamingRule),
    defaultNamingRuleIds: { model: "r1", sheetset: "r0" },
    activeNamingRuleId: "r1",
    namingRule: "",
  });
  net.route("POST", "/api/templates/import", { json: { count: 100 } });
  net.route("GET", "/api/templates", { json: after });
  const settings = { triggerToast: vi.fn(), setNamingRule: vi.fn(), lang: "en" } as unknown as SystemSettingsContextValue;
  render(
    <SystemSettingsContext.Provider value={settings}>
      <NamingRulesLibraryPage />
    </SystemSettingsContext.Provider>,
  );
  rowWork.count = 0;
  const file = new File([JSON.stringify({ format: "vaskor-naming-rules", version: 1, rules: [] })], "rules.json");
  await act(async () => {
    fireEvent.change(screen.getByTestId("rules-file-input"), { target: { files: [file] } });
  });
  const settled = { timeout: 20000 };
  await waitFor(() => expect(settings.triggerToast).toHaveBeenCalledWith("success", "Imported 100 rules."), settled);
  await waitFor(() => expect(screen.getByRole("button", { name: "Import" }).hasAttribute("disabled")).toBe(false), settled);
  // Both groups list every rule; only the rows in view are rendered, each worked out once.
  const listed = [...document.querySelectorAll("[data-virtual-rows]")].map((list) => Number(list.getAttribute("data-virtual-rows")));
  expect(listed.reduce((a, b) => a + b, 0)).toBe(203);
  const rendered = document.querySelectorAll("[data-rule-id]").length;
  expect(rendered).toBeGreaterThan(0);
  expect(rendered).toBeLessThan(203);
  expect(rowWork.count).toBeLessThanOrEqual(rendered);
}, 60000);
