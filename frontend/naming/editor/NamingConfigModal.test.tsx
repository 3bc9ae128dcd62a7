import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { GlobalModalValue } from "../../frame/mainWindow";
import { GlobalModalProvider } from "../../frame/mainWindow/ui";
import { bindPlotRuntime, resetPlotOrigin } from "../../plot/origin";
import { installFakeFetch, type FakeFetch } from "../../test/fakeFetch";
import { VariableLibrary } from "../variables/VariableLibrary";
import { clampDrawerWidth, NamingConfigModal } from "./NamingConfigModal";
import { useNamingModalStore } from "./namingModalStore";

let net: FakeFetch;
beforeEach(() => {
  net = installFakeFetch();
  bindPlotRuntime({ origin: "http://127.0.0.1:49152" });
  triggerToast.mockClear();
});

const triggerToast = vi.fn();
const layer = { lang: "en", triggerToast, clientId: "cad-1" } as unknown as GlobalModalValue;
function Editor() {
  return (
    <GlobalModalProvider value={layer}>
      <NamingConfigModal />
    </GlobalModalProvider>
  );
}
afterEach(() => resetPlotOrigin());

const preview = () => screen.getByTestId("naming-preview").textContent ?? "";
const field = (name: string) => document.getElementById(`naming-${name}`) as HTMLInputElement;
const variableButton = (token: string) =>
  [...document.querySelectorAll("button")].find((b) => b.querySelector("code")?.textContent === token) as HTMLButtonElement;
const categoryTab = (name: string) =>
  [...document.querySelectorAll('[role="tab"]')].find((b) => b.textContent === name) as HTMLButtonElement;

describe("NamingConfigModal", () => {
  it("inserts a variable at the caret of the active field and previews it", async () => {
    render(<Editor />);
    act(() => useNamingModalStore.getState().openCreate({ publishTarget: "model" }));
    const file = field("formula");
    fireEvent.change(file, { target: { value: "AB" } });
    act(() => {
      file.focus();
      file.setSelectionRange(1, 1);
    });
    fireEvent.select(file);
    fireEvent.click(categoryTab("Frame"));
    fireEvent.click(variableButton("[frame.dwgname]"));
    await waitFor(() => expect(file.value).toBe("A[frame.dwgname]B"));
    expect(file.selectionStart).toBe(16);
    expect(preview()).toContain("AGround Floor PlanB.pdf");
  });

  it("adds a slash after a token inserted into a folder and shows the folder in the preview", async () => {
    render(<Editor />);
    act(() => useNamingModalStore.getState().openCreate({ publishTarget: "model" }));
    fireEvent.focus(field("path"));
    fireEvent.click(categoryTab("Frame"));
    fireEvent.click(variableButton("[frame.layoutname]"));
    await waitFor(() => expect(field("path").value).toBe("[frame.layoutname]/"));
    expect(preview()).toContain("├── Layout 1 /");
    expect(preview()).toContain("Not configured");
  });

  it("falls back for unknown variables and labels merged pages", () => {
    render(<Editor />);
    act(() => {
      useNamingModalStore.getState().openCreate({ publishTarget: "model" });
      useNamingModalStore.setState({ activeModalTab: "merge", ruleMergeFormula: "Set-[no.such]", ruleFallback: "EMPTY" });
    });
    expect(preview()).toContain("Set-EMPTY.pdf");
    expect(preview()).toContain("Page 1: NULL_01");
    expect(preview()).toContain("Page 2: NULL_02");
  });

  it("scans the open drawing's attribute blocks and inserts one as a token", async () => {
    net.route("POST", "/api/proxy/cad-1/queryallblocks", { json: [{ blockName: "TB", blockHandle: "1F", attributes: [{ tag: "DWG_NO" }] }] });
    render(<Editor />);
    act(() => useNamingModalStore.getState().openCreate({ publishTarget: "model" }));
    fireEvent.focus(field("formula"));
    fireEvent.click(categoryTab("Dynamic Blocks"));
    fireEvent.click(screen.getByRole("button", { name: "Scan attributes" }));
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("Detected 1 block(s) and 1 attribute(s)."));
    fireEvent.click(variableButton("[Block::TB::DWG_NO]"));
    await waitFor(() => expect(field("formula").value).toBe("[Block::TB::DWG_NO]"));
    expect(preview()).toContain("DWG_NO.pdf");
    expect(useNamingModalStore.getState().allVariables.some((v) => v.id === "Block::TB::DWG_NO")).toBe(true);
  });

  it("creates a rule, reports it and closes", async () => {
    net.route("POST", "/api/templates", async (req) =>
      new Response(JSON.stringify({ ...JSON.parse(req.body ?? "{}"), isDefault: false }), { status: 201, headers: { "Content-Type": "application/json" } }));
    net.route("PUT", "/api/templates/tpl-5/default", { json: {} });
    vi.spyOn(Date, "now").mockReturnValue(5);
    render(<Editor />);
    act(() => {
      useNamingModalStore.getState().openCreate({ publishTarget: "sheetset" });
      useNamingModalStore.setState({ ruleName: "Mine", ruleFormula: "[sheet.name]", ruleMergeFormula: "[sheetset.name]", ruleMergeLabelFormula: "[sheet.name]" });
    });
    fireEvent.click(screen.getByRole("button", { name: "Save rule" }));
    await waitFor(() => expect(useNamingModalStore.getState().showNamingConfigModal).toBe(false));
    expect(triggerToast).toHaveBeenCalledWith("success", "Created and activated new naming rule: Mine");
    vi.restoreAllMocks();
  });

  it("clamps the drawer width to the dialog", () => {
    expect([clampDrawerWidth(100, 960), clampDrawerWidth(900, 960), clampDrawerWidth(900, 700), clampDrawerWidth(400, 800)]).toEqual([280, 520, 280, 360]);
  });
});

describe("VariableLibrary", () => {
  it("needs the editor's provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(() => render(<VariableLibrary />)).toThrow("VariableLibrary must be used within NamingConfigModalProvider");
    vi.restoreAllMocks();
  });

  it("hides the frame category for a sheet-set rule", () => {
    render(<Editor />);
    act(() => useNamingModalStore.getState().openCreate({ publishTarget: "sheetset" }));
    fireEvent.focus(field("formula"));
    const tabs = within(screen.getByRole("tablist")).getAllByRole("tab").map((t) => t.textContent);
    expect(tabs).not.toContain("Frame");
    expect(tabs).toContain("Sheet Set");
  });
});
