import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { useAppUIStore } from "../../../frame/appearance/appUIStore";
import { bindPlotRuntime, resetPlotOrigin } from "../../../plot/origin";
import { installFakeFetch, type FakeFetch } from "../../../test/fakeFetch";
import { useCadPrintResourceStore } from "../../preferences/cadPrintResourceStore";
import type { NamingRule } from "../../preferences/namingRule";
import { usePrintPreferencesStore } from "../../preferences/printPreferencesStore";
import { useSheetSetPlotSettingsStore } from "../sheetSetPlotSettingsStore";
import { SheetSetAdvancedPanel } from "./SheetSetAdvancedPanel";

const a3 = { canonicalName: "ISO_A3", localeName: "ISO A3", width: 420, height: 297 };
const a1 = { canonicalName: "ISO_A1", localeName: "ISO A1", width: 841, height: 594 };
const rule = (id: string, name: string): NamingRule => ({ id, name, formula: "[sheet.number]", publishTarget: "sheetset", isDefault: false });

let net: FakeFetch;
beforeEach(() => {
  net = installFakeFetch();
  bindPlotRuntime({ origin: "http://127.0.0.1:49152" });
  useAppUIStore.setState({ locale: "en-US", clientId: "cad-1" });
  useCadPrintResourceStore.setState({ printerList: ["DWG To PDF.pc3", "Empty.pc3"], styleList: ["monochrome.ctb"] });
  usePrintPreferencesStore.setState({ namingRulesPool: [rule("r1", "Flat"), rule("r2", "By subset")], defaultNamingRuleIds: { model: "", sheetset: "r2" } });
  net.route("POST", "/api/proxy/cad-1/papersizes", (req) =>
    Response.json(req.body === "DWG To PDF.pc3" ? [a3, a1] : [], { headers: { "Content-Type": "application/json" } }),
  );
  net.route("PUT", "/api/userprefs/sheetset_active_naming_rule_id", { json: {} });
  net.route("GET", "/api/userprefs/sheetset_last_custom_publish", { text: "" });
});
afterEach(() => resetPlotOrigin());

const toasts = () => useAppUIStore.getState().toast;

describe("SheetSetAdvancedPanel", () => {
  it("takes the shown rule as the run's rule, also while hidden, and stores it", async () => {
    render(<SheetSetAdvancedPanel show={false} onShowChange={() => {}} />);
    await waitFor(() => expect(useSheetSetPlotSettingsStore.getState().activeNamingRuleId).toBe("r2"));
    expect(JSON.parse(net.requestsTo("PUT", "/api/userprefs/sheetset_active_naming_rule_id")[0]!.body!)).toEqual({ value: "r2" });
  });

  it("a printer takes its first paper; one without papers warns and leaves the paper empty; the same printer does nothing", async () => {
    const user = userEvent.setup();
    render(<SheetSetAdvancedPanel show onShowChange={() => {}} />);
    await user.click(screen.getByRole("combobox", { name: "Printer" }));
    await user.click(screen.getByRole("option", { name: "DWG To PDF.pc3" }));
    await waitFor(() => expect(useSheetSetPlotSettingsStore.getState().paper).toBe("ISO_A3"));
    expect(toasts().message).toBe("Printer: Follow Layout Settings → DWG To PDF.pc3.");
    const shown = toasts().id;
    await user.click(screen.getByRole("combobox", { name: "Printer" }));
    await user.click(screen.getByRole("option", { name: "DWG To PDF.pc3" }));
    expect(toasts().id).toBe(shown);
    await user.click(screen.getByRole("combobox", { name: "Printer" }));
    await user.click(screen.getByRole("option", { name: "Empty.pc3" }));
    await waitFor(() => expect(toasts().message).toBe("The selected printer has no available paper sizes."));
    expect(useSheetSetPlotSettingsStore.getState().paper).toBe("");
  });

  it("papers that arrive after another printer was chosen are dropped", async () => {
    const user = userEvent.setup();
    useCadPrintResourceStore.setState({ printerList: ["DWG To PDF.pc3", "Plotter.pc3"] });
    let releaseSlow: () => void = () => {};
    net.route("POST", "/api/proxy/cad-1/papersizes", (req) =>
      req.body === "DWG To PDF.pc3"
        ? new Promise<Response>((resolve) => (releaseSlow = () => resolve(Response.json([a3, a1]))))
        : Response.json([a1]),
    );
    render(<SheetSetAdvancedPanel show onShowChange={() => {}} />);
    await user.click(screen.getByRole("combobox", { name: "Printer" }));
    await user.click(screen.getByRole("option", { name: "DWG To PDF.pc3" }));
    await user.click(screen.getByRole("combobox", { name: "Printer" }));
    await user.click(screen.getByRole("option", { name: "Plotter.pc3" }));
    await waitFor(() => expect(useSheetSetPlotSettingsStore.getState().paper).toBe("ISO_A1"));
    releaseSlow();
    await waitFor(() => expect(useSheetSetPlotSettingsStore.getState().papersByPrinter["DWG To PDF.pc3"]).toHaveLength(2));
    expect(useSheetSetPlotSettingsStore.getState()).toMatchObject({ printer: "Plotter.pc3", paper: "ISO_A1" });
  });

  it("each opening reads the stored preset again", async () => {
    const view = render(<SheetSetAdvancedPanel show onShowChange={() => {}} />);
    await waitFor(() => expect(net.requestsTo("GET", "/api/userprefs/sheetset_last_custom_publish")).toHaveLength(1));
    view.rerender(<SheetSetAdvancedPanel show={false} onShowChange={() => {}} />);
    view.rerender(<SheetSetAdvancedPanel show onShowChange={() => {}} />);
    await waitFor(() => expect(net.requestsTo("GET", "/api/userprefs/sheetset_last_custom_publish")).toHaveLength(2));
    expect(await screen.findByRole("button", { name: "Load Previous" })).toBeDisabled();
  });

  it("an invalid stored preset leaves Load Previous disabled", async () => {
    net.route("GET", "/api/userprefs/sheetset_last_custom_publish", { text: JSON.stringify({ printer: "x", scaleDenominator: 0 }) });
    render(<SheetSetAdvancedPanel show onShowChange={() => {}} />);
    const button = await screen.findByRole("button", { name: "Load Previous" });
    await waitFor(() => expect(button).toHaveAttribute("title", "No previous custom sheet-set publish settings were found."));
    expect(button).toBeDisabled();
  });

  it("a stored preset is applied with a paper the printer no longer has replaced by its first", async () => {
    const user = userEvent.setup();
    const stored = {
      printer: "DWG To PDF.pc3",
      paper: "ISO_B0",
      style: "monochrome.ctb",
      scaleMode: "custom",
      scaleDenominator: 50,
      scaleUnits: "millimeters",
      orientation: "portrait",
      outputMode: "merge",
      activeNamingRuleId: "r1",
    };
    net.route("GET", "/api/userprefs/sheetset_last_custom_publish", { text: JSON.stringify(stored) });
    render(<SheetSetAdvancedPanel show onShowChange={() => {}} />);
    const button = await screen.findByRole("button", { name: "Load Previous" });
    await waitFor(() => expect(button).toBeEnabled());
    await user.click(button);
    await waitFor(() => expect(toasts().message).toBe("Previous custom sheet-set publish settings loaded."));
    expect(useSheetSetPlotSettingsStore.getState()).toMatchObject({ ...stored, paper: "ISO_A3" });
    expect(screen.getByRole("textbox", { name: "Scale 1 : N" })).toHaveValue("50");
  });
});
