// A library of thousands of rules renders only the rows in view of the settings page's scroll
// area (here, with nothing laid out, as tall as the window): scrolling brings later rows in,
// and a row expands and collapses in place.
import { act, fireEvent, render, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { SystemSettingsContext, type SystemSettingsContextValue } from "../../frame/settings/SystemSettingsContent";
import { bindPlotRuntime, resetPlotOrigin } from "../../plot/origin";
import { installFakeFetch } from "../../test/fakeFetch";
import { usePrintPreferencesStore, type NamingRule } from "../../workspace";
import { NamingRulesLibraryPage } from "./NamingRulesLibraryPage";

const RULES = 2000;

beforeEach(() => {
  installFakeFetch();
  bindPlotRuntime({ origin: "http://127.0.0.1:49152" });
});
afterEach(() => resetPlotOrigin());

const rule = (i: number): NamingRule =>
  ({ id: `r${i}`, name: `Rule ${i}`, description: "", publishTarget: "model", isDefault: i === 0, formula: `F${i}-[frame.index]`, mergeFormula: "" });

function renderLibrary(): HTMLElement {
  usePrintPreferencesStore.setState({
    namingRulesPool: Array.from({ length: RULES }, (_, i) => rule(i)),
    defaultNamingRuleIds: { model: "r0", sheetset: "" },
    activeNamingRuleId: "r0",
    namingRule: "",
  });
  const settings = { triggerToast: vi.fn(), setNamingRule: vi.fn(), lang: "en" } as unknown as SystemSettingsContextValue;
  const { container } = render(
    <SystemSettingsContext.Provider value={settings}>
      <div data-testid="scroller" style={{ overflowY: "auto" }}>
        <NamingRulesLibraryPage />
      </div>
    </SystemSettingsContext.Provider>,
  );
  return container.querySelector<HTMLElement>("[data-testid=scroller]")!;
}

const renderedIds = () => [...document.querySelectorAll("[data-rule-id]")].map((row) => row.getAttribute("data-rule-id"));

describe("a rules library of 2,000 rules", () => {
  it("renders only the rows in view and brings later rows in when scrolled", async () => {
    const scroller = renderLibrary();
    const model = document.querySelector('[role="radiogroup"][data-virtual-rows]')!;
    expect(model.getAttribute("data-virtual-rows")).toBe(String(RULES));
    expect(renderedIds().length).toBeLessThan(60);
    expect(renderedIds()).toContain("r0");

    // As laid out, the list moves up by what its scroll area scrolled.
    (model as HTMLElement).getBoundingClientRect = () => DOMRect.fromRect({ x: 0, y: -scroller.scrollTop, width: 800, height: 49 * RULES });
    await act(async () => {
      scroller.scrollTop = 49 * 1500;
      scroller.dispatchEvent(new Event("scroll"));
    });
    const later = renderedIds();
    expect(later).toContain("r1500");
    expect(later).not.toContain("r0");
    expect(later.length).toBeLessThan(60);
  });

  it("expands and collapses a row in place", () => {
    renderLibrary();
    const row = () => document.querySelector<HTMLElement>('[data-rule-id="r3"]')!;
    fireEvent.click(within(row()).getByRole("button", { name: "Expand rule" }));
    expect(row().textContent).toContain("F3-");
    expect(within(row()).getByRole("button", { name: "Expand rule" }).getAttribute("aria-expanded")).toBe("true");
    fireEvent.click(within(row()).getByRole("button", { name: "Expand rule" }));
    expect(within(row()).getByRole("button", { name: "Expand rule" }).getAttribute("aria-expanded")).toBe("false");
  });
});
