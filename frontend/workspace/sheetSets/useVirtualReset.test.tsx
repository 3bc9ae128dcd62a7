import { act, renderHook } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { bindPlotRuntime, resetPlotOrigin } from "../../plot/origin";
import { installFakeFetch, type FakeFetch } from "../../test/fakeFetch";
import type { SheetSetCard, VirtualSheetSet } from "./cardModel";
import { virtualCardFromDocument } from "./cardsFromReplies";
import { namingScopeOf } from "./SheetSetPublishPage";
import { useVirtualReset } from "./useVirtualReset";

const virtual = (revision: number, names: string[] = ["A-1", "A-2"]): VirtualSheetSet => ({
  document: {
    documentId: "vdwg-1",
    dwgPath: "/d/Site.dwg",
    revision,
    name: "Site",
    sheets: names.map((n, i) => ({ id: `sheet-${i}`, layoutHandle: `${i + 1}A`, tabOrder: i, isMissing: false })),
  },
  snapshot: { id: "vdwg-1", sourceKind: "virtualDwg", sheets: names.map((n, i) => ({ id: `sheet-${i}`, name: n, title: n, layoutName: n })), subsets: [] },
  namingResults: [],
});

let net: FakeFetch;
let toasts: Array<[string, string]>;
beforeEach(() => {
  net = installFakeFetch();
  bindPlotRuntime({ origin: "http://127.0.0.1:49152" });
  toasts = [];
});
afterEach(() => resetPlotOrigin());

function mount(initial: SheetSetCard[], connected = true) {
  return renderHook(() => {
    const [sheetSets, setSheetSets] = useState(initial);
    const [drawer, setDrawer] = useState<string | null>(initial[0]?.id ?? null);
    const host = {
      lang: "en", sheetSets, setSheetSets, triggerToast: (t: string, m: string) => void toasts.push([t, m]), isPrintOperationActive: false,
      currentClientId: "A", activeSheetSetIdForDrawer: drawer, setActiveSheetSetIdForDrawer: setDrawer, activeSheetSetIdForProperties: null,
      setActiveSheetSetIdForProperties: () => {}, setActiveSheetSetPropertyTarget: () => {},
    };
    return { reset: useVirtualReset(host as never, connected), sheetSets, setSheetSets, drawer };
  });
}

describe("virtual sheet-set reset", () => {
  it("rebuilds the card from a newer revision with every sheet selected, closes the drawer and reports naming issues", async () => {
    const card = { ...virtualCardFromDocument(virtual(3), undefined, "t"), selectedCount: 0 };
    const hook = mount([card]);
    net.route("POST", "/api/sheetsets/A/virtual-dwg/reset", { json: { ...virtual(4, ["B-1", "B-2", "B-3"]), namingResults: [{ status: "skipped" }] } });
    act(() => hook.result.current.reset.ask(card));
    await act(() => hook.result.current.reset.confirm());
    expect(JSON.parse(net.requestsTo("POST", "/api/sheetsets/A/virtual-dwg/reset")[0]!.body!)).toEqual({ dwgPath: "/d/Site.dwg", documentId: "vdwg-1", expectedRevision: 3 });
    expect(hook.result.current.sheetSets[0]).toMatchObject({ sheetCount: 3, selectedCount: 3, loading: false, lastOpenedAt: "t" });
    expect(hook.result.current.sheetSets[0]!.virtualDocument?.revision).toBe(4);
    expect(hook.result.current.drawer).toBeNull();
    expect(hook.result.current.reset.target).toBeNull();
    expect(toasts).toEqual([["warning", "The default structure was restored. Review naming rules for subsets whose names could not be generated."]]);
  });

  it("a reply of the same revision leaves the card list unchanged", async () => {
    const card = virtualCardFromDocument(virtual(3), undefined, undefined);
    const hook = mount([card]);
    net.route("POST", "/api/sheetsets/A/virtual-dwg/reset", { json: virtual(3, ["X"]) });
    act(() => hook.result.current.reset.ask(card));
    await act(() => hook.result.current.reset.confirm());
    expect(hook.result.current.sheetSets[0]!.sheetCount).toBe(2);
    expect(toasts).toEqual([["success", "The virtual sheet set was reset using the first-import workflow."]]);
  });

  it("after a refresh to a newer revision it reports the change and sends nothing; a 409 reports it too", async () => {
    const card = virtualCardFromDocument(virtual(3), undefined, undefined);
    const hook = mount([card]);
    act(() => hook.result.current.reset.ask(card));
    act(() => hook.result.current.setSheetSets([virtualCardFromDocument(virtual(5), card, undefined)]));
    await act(() => hook.result.current.reset.confirm());
    expect(net.requestsTo("POST", "/api/sheetsets/A/virtual-dwg/reset")).toHaveLength(0);
    expect(hook.result.current.reset.target).toBeNull();
    const conflict = "This source changed. Reload it before resetting. Its current structure was preserved.";
    expect(toasts).toEqual([["warning", conflict]]);

    net.route("POST", "/api/sheetsets/A/virtual-dwg/reset", { text: "revision_conflict", status: 409 });
    act(() => hook.result.current.reset.ask(hook.result.current.sheetSets[0]!));
    await act(() => hook.result.current.reset.confirm());
    expect(toasts.at(-1)).toEqual(["warning", conflict]);
    net.route("POST", "/api/sheetsets/A/virtual-dwg/reset", { text: "cad gone", status: 502 });
    act(() => hook.result.current.reset.ask(hook.result.current.sheetSets[0]!));
    await act(() => hook.result.current.reset.confirm());
    expect(toasts.at(-1)).toEqual(["warning", "Reset failed. Check the CAD connection and retry. The current structure was preserved."]);
    expect(hook.result.current.sheetSets[0]!.loading).toBe(false);
  });

  it("without a connected client it warns and keeps the question open", async () => {
    const card = virtualCardFromDocument(virtual(3), undefined, undefined);
    const hook = mount([card], false);
    act(() => hook.result.current.reset.ask(card));
    await act(() => hook.result.current.reset.confirm());
    expect(toasts).toEqual([["warning", "Connect CAD before resetting the virtual sheet set."]]);
    expect(net.requests).toHaveLength(0);
  });
});

it.each([
  { case: "drawings only", types: ["dwg_layouts"], scope: "none" },
  { case: "a drawing and a sheet set", types: ["dwg_layouts", "local_dst"], scope: "mixed" },
  { case: "sheet sets and virtual sets", types: ["local_dst", "virtual_dwg"], scope: "dst" },
  { case: "no cards", types: [], scope: "dst" },
])("naming scope: $case", ({ types, scope }) => {
  const cards = types.map((type, i) => ({ id: `c${i}`, type, name: "", sheetCount: 1, selectedCount: 1, isOpen: true, checked: true, loading: false, disciplines: [] }) as SheetSetCard);
  expect(namingScopeOf(cards)).toBe(scope);
});

it("naming scope comes from the usable cards when there are any", () => {
  const usable = { id: "a", type: "dwg_layouts", name: "", sheetCount: 1, selectedCount: 1, isOpen: true, checked: true, loading: false, disciplines: [] } as SheetSetCard;
  const unchecked = { ...usable, id: "b", type: "local_dst", checked: false } as SheetSetCard;
  expect(namingScopeOf([usable, unchecked])).toBe("none");
});
