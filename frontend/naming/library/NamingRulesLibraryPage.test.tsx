import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { SystemSettingsContext, type SystemSettingsContextValue } from "../../frame/settings/SystemSettingsContent";
import { bindPlotRuntime, resetPlotOrigin } from "../../plot/origin";
import { installFakeBridge, removeFakeBridge } from "../../test/fake-bridge/fakeBridge";
import { installFakeFetch, type FakeFetch } from "../../test/fakeFetch";
import { usePrintPreferencesStore, type NamingRule } from "../../workspace";
import { NamingRulesLibraryPage } from "./NamingRulesLibraryPage";

let net: FakeFetch;
beforeEach(() => {
  net = installFakeFetch();
  bindPlotRuntime({ origin: "http://127.0.0.1:49152" });
});
afterEach(() => {
  resetPlotOrigin();
  removeFakeBridge();
});

const rule = (id: string, publishTarget: "model" | "sheetset", isDefault: boolean): NamingRule =>
  ({ id, name: `Rule ${id}`, description: "", publishTarget, isDefault, formula: `${id}-[frame.index]`, mergeFormula: "" });

function renderPage() {
  usePrintPreferencesStore.setState({
    namingRulesPool: [rule("m1", "model", true), rule("m2", "model", false), rule("s1", "sheetset", true)],
    defaultNamingRuleIds: { model: "m1", sheetset: "s1" },
    activeNamingRuleId: "m1",
    namingRule: "m1-[frame.index]",
  });
  const settings = {
    triggerToast: vi.fn(),
    setNamingRule: vi.fn(),
    lang: "en",
  } as unknown as SystemSettingsContextValue;
  render(
    <SystemSettingsContext.Provider value={settings}>
      <NamingRulesLibraryPage />
    </SystemSettingsContext.Provider>,
  );
  return settings as SystemSettingsContextValue & { triggerToast: ReturnType<typeof vi.fn>; setNamingRule: ReturnType<typeof vi.fn> };
}

const rowOf = (id: string) => document.querySelector(`[data-rule-id="${id}"]`) as HTMLElement;

describe("NamingRulesLibraryPage", () => {
  it("titles itself as a section of the settings page, under its one top heading", () => {
    renderPage();
    expect(screen.getByRole("heading", { level: 2, name: /Naming Rule/i })).toHaveAttribute("id", "naming-rules-title");
    expect(screen.queryAllByRole("heading", { level: 1 })).toEqual([]);
  });

  it("offers delete only for rules that are not the default, in groups of more than one", () => {
    renderPage();
    expect(within(rowOf("m2")).queryByRole("button", { name: "More actions" })).not.toBeNull();
    expect(within(rowOf("m1")).queryByRole("button", { name: "More actions" })).toBeNull();
    expect(within(rowOf("s1")).queryByRole("button", { name: "More actions" })).toBeNull();
  });

  it("rolls a failed default change back and warns", async () => {
    const settings = renderPage();
    net.route("PUT", "/api/templates/m2/default", { text: "down", status: 500 });
    fireEvent.click(within(rowOf("m2")).getByRole("radio"));
    await waitFor(() =>
      expect(settings.triggerToast).toHaveBeenCalledWith("warning", "Could not save the default rule. The previous setting was restored."),
    );
    expect(usePrintPreferencesStore.getState().defaultNamingRuleIds.model).toBe("m1");
    expect(settings.setNamingRule).toHaveBeenLastCalledWith("m1-[frame.index]");
    await waitFor(() => expect((within(rowOf("m1")).getByRole("radio") as HTMLInputElement).checked).toBe(true));
  });

  it("deletes a rule after confirmation", async () => {
    const settings = renderPage();
    net.route("DELETE", "/api/templates/m2", new Response(null, { status: 204 }));
    fireEvent.click(within(rowOf("m2")).getByRole("button", { name: "More actions" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete rule" }));
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Delete rule" }));
    await waitFor(() => expect(settings.triggerToast).toHaveBeenCalledWith("success", "Rule deleted."));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(rowOf("m2")).toBeNull();
  });

  it("starts one import for a double click inside the shell", async () => {
    const shell = installFakeBridge();
    const dialog = shell.defer("import_naming_rules_file");
    renderPage();
    const button = screen.getByRole("button", { name: "Import" });
    act(() => {
      button.click();
      button.click();
    });
    expect(shell.callsOf("import_naming_rules_file")).toHaveLength(1);
    expect(screen.getByRole("button", { name: "Importing…" })).toBeDefined();
    (await dialog).resolve({ status: "cancelled" });
    await waitFor(() => expect(screen.getByRole("button", { name: "Import" })).toBeDefined());
    expect(net.requests).toEqual([]);
  });

  it("reports an import that was stored but not refreshed as committed and keeps the list", async () => {
    const shell = installFakeBridge();
    shell.handle("import_naming_rules_file", { status: "selected", contents: '{"format":"vaskor-naming-rules","version":1,"rules":[]}' });
    net.route("POST", "/api/templates/import", { json: { count: 4 } });
    net.route("GET", "/api/templates", { text: "busy", status: 503 });
    const settings = renderPage();
    fireEvent.click(screen.getByRole("button", { name: "Import" }));
    await waitFor(() =>
      expect(settings.triggerToast).toHaveBeenCalledWith(
        "warning",
        "Imported 4 rules, but the list could not refresh. Refresh the page; do not import again.",
      ),
    );
    expect(usePrintPreferencesStore.getState().namingRulesPool.map((r) => r.id)).toEqual(["m1", "m2", "s1"]);
  });

  it("replaces the list and the defaults after a refreshed import", async () => {
    const shell = installFakeBridge();
    shell.handle("import_naming_rules_file", { status: "selected", contents: "{}" });
    net.route("POST", "/api/templates/import", { json: { count: 1 } });
    net.route("GET", "/api/templates", { json: [
      { id: "a", name: "A", publishTarget: "model", outputMode: "single", isDefault: true, singleFileFormula: "[frame.dwgname]" },
      { id: "b", name: "B", publishTarget: "sheetset", outputMode: "merge", isDefault: true },
    ] });
    const settings = renderPage();
    fireEvent.click(screen.getByRole("button", { name: "Import" }));
    await waitFor(() => expect(settings.triggerToast).toHaveBeenCalledWith("success", "Imported 1 rule."));
    const s = usePrintPreferencesStore.getState();
    expect([s.defaultNamingRuleIds, s.activeNamingRuleId, s.namingRule]).toEqual([{ model: "a", sheetset: "b" }, "a", "[frame.dwgname]"]);
    expect(settings.setNamingRule).toHaveBeenLastCalledWith("[frame.dwgname]");
  });

  it("exports under the UTC date and reports a service refusal", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2026-12-17T00:30:00+08:00"));
    const shell = installFakeBridge();
    shell.handle("export_naming_rules_file", { status: "saved" });
    net.route("GET", "/api/templates/export", { json: { format: "vaskor-naming-rules", version: 1, rules: [] } });
    const settings = renderPage();
    fireEvent.click(screen.getByRole("button", { name: "Export" }));
    await waitFor(() => expect(settings.triggerToast).toHaveBeenCalledWith("success", "Naming rules exported."));
    expect(shell.callsOf("export_naming_rules_file")[0]?.args).toMatchObject({
      title: "Export naming rules",
      fileName: "naming-rules-2026-12-16.json",
    });
    vi.useRealTimers();

    net.route("GET", "/api/templates/export", { json: { message: "x" }, status: 500 });
    fireEvent.click(await screen.findByRole("button", { name: "Export" }));
    await waitFor(() =>
      expect(settings.triggerToast).toHaveBeenCalledWith("warning", "Export failed: The naming-rules service request failed. Try again later.", "Details: x"),
    );
  });

  it("restores the built-ins after confirmation and collapses the rows", async () => {
    net.route("POST", "/api/templates/reset", { json: [
      { id: "tpl-default", builtInKey: "tpl-default", name: "x", publishTarget: "model", isDefault: true, singleFileFormula: "[frame.index]" },
      { id: "tpl-sheetset-default", builtInKey: "tpl-sheetset-default", name: "y", publishTarget: "sheetset", isDefault: true },
    ] });
    const settings = renderPage();
    fireEvent.click(within(rowOf("m1")).getByRole("button", { name: "Expand rule" }));
    fireEvent.click(screen.getByRole("button", { name: "Restore defaults" }));
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Restore defaults" }));
    await waitFor(() => expect(settings.triggerToast).toHaveBeenCalledWith("success", "Default naming rules restored."));
    expect(settings.setNamingRule).toHaveBeenLastCalledWith("[frame.index]");
    // The toast is raised before React commits the closed dialog and the new rows.
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(screen.getByText("Drawing Folder")).toBeDefined();
    expect(document.querySelectorAll('[aria-expanded="true"]')).toHaveLength(0);
  });

  it("tells the user before a restore that their own rules stay, as the restore keeps them", async () => {
    const builtIns = [
      { id: "tpl-default", builtInKey: "tpl-default", name: "x", publishTarget: "model", isDefault: true, singleFileFormula: "[frame.index]" },
      { id: "tpl-sheetset-default", builtInKey: "tpl-sheetset-default", name: "y", publishTarget: "sheetset", isDefault: true },
    ];
    net.route("POST", "/api/templates/reset", { json: [...builtIns, { id: "m2", name: "Rule m2", publishTarget: "model", isDefault: false }] });
    const settings = renderPage();
    fireEvent.click(screen.getByRole("button", { name: "Restore defaults" }));
    const dialog = screen.getByRole("alertdialog");
    expect(dialog.textContent).toContain("Custom rules you created are kept.");
    expect(dialog.textContent).not.toContain("removed");
    fireEvent.click(within(dialog).getByRole("button", { name: "Restore defaults" }));
    await waitFor(() => expect(settings.triggerToast).toHaveBeenCalledWith("success", "Default naming rules restored."));
    await waitFor(() => expect(rowOf("m2")).not.toBeNull());
  });
});
