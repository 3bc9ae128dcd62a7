import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { bindPlotRuntime, resetPlotOrigin } from "../../plot/origin";
import { installFakeFetch, type FakeFetch } from "../../test/fakeFetch";
import { useNamingModalStore } from "../../naming";
import type { NamingRule } from "../preferences/namingRule";
import { usePrintPreferencesStore } from "../preferences/printPreferencesStore";
import { AdvancedConfigPanelContent, AdvancedConfigPanelProvider } from "./AdvancedConfigPanelContent";
import { PrintCapsule } from "./PrintCapsule";
import { usePublishOverrideStore } from "./publishOverrideStore";
import { useAdvancedPanelValue } from "./useAdvancedPanelValue";

let net: FakeFetch;
beforeEach(() => {
  net = installFakeFetch();
  bindPlotRuntime({ origin: "http://127.0.0.1:49152" });
  net.route("POST", "/api/userprefs/batch", { json: {} });
});
afterEach(() => resetPlotOrigin());

const triggerToast = vi.fn();
const rule = (id: string, formula: string, mergeFormula = ""): NamingRule =>
  ({ id, name: `Rule ${id}`, description: "", formula, mergeFormula, publishTarget: "model", isDefault: false }) as NamingRule;

function Capsule() {
  const [open, setOpen] = useState(true);
  const panel = useAdvancedPanelValue({
    open,
    lang: "en",
    printer: "DWG To PDF.pc3",
    styleList: ["C:/styles/monochrome.ctb", "/other/monochrome.ctb", "acad.ctb"],
    paperList: [{ canonicalName: "ISO_A3", localeName: "ISO A3", width: 420, height: 297 }],
    close: () => setOpen(false),
    triggerToast,
  });
  return (
    <PrintCapsule
      lang="en"
      state={{ page: "batch", publishSuccess: false, preparing: false, printing: false, disabled: false, disabledReason: null, selectedCount: 0 }}
      showAdvConfig={open}
      setShowAdvConfig={setOpen}
      onPublish={() => undefined}
      panel={<AdvancedConfigPanelProvider value={panel}><AdvancedConfigPanelContent /></AdvancedConfigPanelProvider>}
    />
  );
}

function setPool(pool: NamingRule[], active: string, mode: "single" | "merge" = "single") {
  usePrintPreferencesStore.setState({
    namingRulesPool: pool,
    defaultNamingRuleIds: { model: active, sheetset: "" },
    activeNamingRuleId: active,
    outputMode: mode,
  });
}

const combo = (name: string) => screen.getByRole("combobox", { name });

describe("AdvancedConfigPanelContent", () => {
  it("needs its provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(() => render(<AdvancedConfigPanelContent />)).toThrow("AdvancedConfigPanelContent must be used within AdvancedConfigPanelContext.Provider");
  });

  it("offers each style once, overrides it with a toast and stays quiet on the same choice", () => {
    setPool([rule("a", "[frame.index]")], "a");
    render(<Capsule />);
    fireEvent.click(combo("Plot Style Table (pen assignments)"));
    const options = within(screen.getByRole("listbox")).getAllByRole("option").map((o) => o.textContent);
    expect(options).toEqual(["Follow System Setting", "monochrome.ctb", "acad.ctb"]);
    fireEvent.click(screen.getByRole("option", { name: "acad.ctb" }));
    expect(usePublishOverrideStore.getState().styleOverride).toBe("acad.ctb");
    expect(triggerToast).toHaveBeenLastCalledWith(
      "success",
      "Plot style: Follow System Setting → acad.ctb. This publish will temporarily override the system style.",
    );
    triggerToast.mockClear();
    fireEvent.click(combo("Plot Style Table (pen assignments)"));
    fireEvent.click(screen.getByRole("option", { name: "acad.ctb" }));
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(triggerToast).not.toHaveBeenCalled();
  });

  it("moves through the rules with the keys, counting Add Rule, which opens the editor", () => {
    setPool([rule("a", "[frame.index]"), rule("b", "[frame.dwgname]")], "a");
    render(<Capsule />);
    const rules = combo("Output File Naming Rule");
    fireEvent.keyDown(rules, { key: "ArrowDown" });
    const active = () => screen.getByRole("listbox").querySelector("[data-active]")?.textContent ?? "";
    expect(active()).toContain("Rule a");
    fireEvent.keyDown(rules, { key: "ArrowDown" });
    fireEvent.keyDown(rules, { key: "ArrowDown" });
    expect(active()).toBe("Add Rule");
    fireEvent.keyDown(rules, { key: "ArrowDown" });
    expect(active()).toContain("Rule a");
    fireEvent.keyDown(rules, { key: "ArrowUp" });
    fireEvent.keyDown(rules, { key: "Enter" });
    expect(useNamingModalStore.getState()).toMatchObject({ showNamingConfigModal: true, rulePublishTarget: "model" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("makes a chosen rule the model default and rolls it back when the service refuses", async () => {
    setPool([rule("a", "[frame.index]"), rule("b", "[frame.dwgname]")], "a");
    net.route("PUT", "/api/templates/b/default", { text: "no", status: 500 });
    render(<Capsule />);
    fireEvent.click(combo("Output File Naming Rule"));
    fireEvent.click(screen.getByRole("option", { name: /Rule b/ }));
    expect(triggerToast).toHaveBeenLastCalledWith("success", "Naming template: Rule a → Rule b. Output paths, PDF names will use the new expressions.");
    await waitFor(() => expect(usePrintPreferencesStore.getState().defaultNamingRuleIds.model).toBe("a"));
  });

  it("disables a mode no rule supports and names it in the hint", () => {
    setPool([rule("a", "[frame.index]")], "a");
    render(<Capsule />);
    const merge = screen.getByRole("radio", { name: "Merged Multi-Page" });
    expect((merge as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Merged Multi-Page mode is unavailable because no naming rule provides its formula.")).toBeDefined();
  });

  it.each([
    { case: "keeps an active rule that has a merge formula", active: "both", expected: "both" },
    { case: "takes the first merge rule otherwise", active: "single", expected: "both" },
  ])("switching to merge $case", async ({ active, expected }) => {
    net.route("PUT", "/api/templates/both/default", { json: {} });
    setPool([rule("single", "[frame.index]"), rule("both", "[frame.dwgname]", "[frame.dwgname]-set")], active);
    render(<Capsule />);
    fireEvent.click(screen.getByRole("radio", { name: "Merged Multi-Page" }));
    const s = usePrintPreferencesStore.getState();
    expect([s.outputMode, s.defaultNamingRuleIds.model, s.namingRule]).toEqual(["merge", expected, "[frame.dwgname]-set"]);
    expect(triggerToast).toHaveBeenLastCalledWith(
      "success",
      "Output mode: Single PDFs → Merged PDF. Template “Rule both” will create multi-page merged PDFs.",
    );
  });

  it("replaces an active rule that has no formula for the mode by the first that has one", async () => {
    net.route("PUT", "/api/templates/b/default", { json: {} });
    setPool([rule("a", "", "[frame.dwgname]"), rule("b", "[frame.index]")], "a", "single");
    render(<Capsule />);
    await waitFor(() => expect(usePrintPreferencesStore.getState().defaultNamingRuleIds.model).toBe("b"));
    act(() => undefined);
    expect(usePrintPreferencesStore.getState().namingRule).toBe("[frame.index]");
  });
});
