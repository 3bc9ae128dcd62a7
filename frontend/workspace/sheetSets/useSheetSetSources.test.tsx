import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { bindPlotRuntime, resetPlotOrigin } from "../../plot/origin";
import type { CadClientInfo } from "../../plot/types";
import { installFakeFetch, type FakeFetch } from "../../test/fakeFetch";
import { useSheetSetsSlice, type SheetSetsSliceInput } from "../mainWindow/slices/sheetSetsSlice";
import { dwgCardId } from "./cardModel";

const client = (clientId: string, connected = true) => ({ clientId, connected, documentReady: true }) as CadClientInfo;

const layouts = (path: string, handles: string[]) => ({
  dwgPath: path,
  displayName: path.split("/").pop(),
  hasFilePath: true,
  layouts: handles.map((h, i) => ({ name: `L-${h}`, handle: h, tabOrder: i + 1 })),
});

/** A reply the test releases when it wants. */
function held() {
  let release: (body: unknown) => void = () => {};
  const reply = new Promise<Response>((resolve) => {
    release = (body) => resolve(new Response(JSON.stringify(body), { headers: { "Content-Type": "application/json" } }));
  });
  return { reply: () => reply, release };
}

let net: FakeFetch;
let toasts: Array<[string, string]>;

beforeEach(() => {
  net = installFakeFetch();
  bindPlotRuntime({ origin: "http://127.0.0.1:49152" });
  net.route("GET", "/api/sheetsets/history", { json: [] });
  net.route("GET", "/api/sheetsets/dwg-history", { json: [] });
  toasts = [];
});
afterEach(() => resetPlotOrigin());

function mount(initial: Partial<SheetSetsSliceInput> = {}) {
  const base: SheetSetsSliceInput = {
    lang: "en",
    activeTab: "sheetset",
    currentClientId: "A",
    selectedClient: client("A"),
    triggerToast: (type, message) => void toasts.push([type, message]),
    ...initial,
  };
  return renderHook((props: SheetSetsSliceInput) => useSheetSetsSlice(props), { initialProps: base });
}

const path = "/d/Site.dwg";
const id = dwgCardId(path);

describe("drawing imports", () => {
  it("keep one running at a time and need a connected client", async () => {
    const first = held();
    net.route("POST", "/api/sheetsets/A/drawing-layouts", first.reply);
    const hook = mount();
    let running!: Promise<void>;
    act(() => void (running = hook.result.current.handleAddDwgPaths([path, "/d/notes.txt"])));
    await waitFor(() => expect(hook.result.current.dstImporting).toMatchObject({ progress: 20, name: "Site.dwg", totalItems: 1 }));
    await act(() => hook.result.current.handleAddDwgPaths(["/d/Other.dwg"]));
    expect(toasts.at(-1)).toEqual(["info", "DWG layouts are being read. Please wait."]);
    await act(async () => {
      first.release({ drawings: [layouts(path, ["1A", "2B"])] });
      await running;
    });
    expect(JSON.parse(net.requestsTo("POST", "/api/sheetsets/A/drawing-layouts")[0]!.body!)).toEqual({ source: "files", dwgPaths: [path], remember: true });
    expect(hook.result.current.sheetSets.map((c) => [c.id, c.sheetCount, c.loading])).toEqual([[id, 2, false]]);
    expect(hook.result.current.dstImporting).toBeNull();
    expect(toasts.at(-1)).toEqual(["success", "Read 1 DWG drawing sets."]);

    hook.rerender({ ...hook.result.current, lang: "en", activeTab: "sheetset", currentClientId: "A", selectedClient: client("A", false), triggerToast: (t, m) => void toasts.push([t, m]) });
    await act(() => hook.result.current.handleAddCurrentDwg());
    expect(toasts.at(-1)).toEqual(["warning", "Connect and select an AutoCAD client first."]);
  });

  it("an unsaved active document warns with its own text; a card removed during the import stays removed", async () => {
    const reply = held();
    net.route("POST", "/api/sheetsets/A/drawing-layouts", reply.reply);
    const hook = mount();
    let running!: Promise<void>;
    act(() => void (running = hook.result.current.handleAddCurrentDwg()));
    await waitFor(() => expect(hook.result.current.dstImporting?.name).toBe("Import active document"));
    await act(async () => {
      reply.release({ drawings: [{ dwgPath: "", displayName: "Drawing1", hasFilePath: false, layouts: [], error: { code: "unsaved_document", message: "unsaved" } }] });
      await running;
    });
    expect(hook.result.current.sheetSets).toEqual([]);
    expect(toasts.at(-1)).toEqual(["warning", "Save the active document as a DWG before importing it."]);

    // First import, then a re-read during which the user removes the card.
    net.route("POST", "/api/sheetsets/A/drawing-layouts", { json: { drawings: [layouts(path, ["1A"])] } });
    await act(() => hook.result.current.handleAddDwgPaths([path]));
    const again = held();
    net.route("POST", "/api/sheetsets/A/drawing-layouts", again.reply);
    act(() => void (running = hook.result.current.handleReloadSheetSet(id)));
    await waitFor(() => expect(hook.result.current.sheetSets[0]?.loading).toBe(true));
    act(() => hook.result.current.removeSheetSetCard(id));
    await act(async () => {
      again.release({ drawings: [layouts(path, ["1A"])] });
      await running;
    });
    expect(hook.result.current.sheetSets).toEqual([]);
    expect(toasts).toContainEqual(["info", "Drawing set removed"]);
    // A new import of that path brings it back.
    net.route("POST", "/api/sheetsets/A/drawing-layouts", { json: { drawings: [layouts(path, ["1A"])] } });
    await act(() => hook.result.current.handleAddDwgPaths([path]));
    expect(hook.result.current.sheetSets.map((c) => c.id)).toEqual([id]);
  });

  it("a failed read marks the cards with the plug-in upgrade key when the service names it", async () => {
    net.route("POST", "/api/sheetsets/A/drawing-layouts", { json: { drawings: [layouts(path, ["1A"])] } });
    const hook = mount();
    await act(() => hook.result.current.handleAddDwgPaths([path]));
    net.route("POST", "/api/sheetsets/A/drawing-layouts", { text: "drawing_layouts_unsupported: The CAD plug-in does not support layout snapshots.", status: 502 });
    await act(() => hook.result.current.handleReloadSheetSet(id));
    expect(hook.result.current.sheetSets[0]).toMatchObject({ checked: false, loading: false, errorKey: "sheetsetDwg.pluginUpgrade" });
    expect(toasts.at(-1)).toEqual(["warning", "This CAD plugin does not support layout snapshots. Update the plugin and retry."]);
  });
});

describe("drawing-card refresh", () => {
  it("follows the selected client, discards the reply of a client no longer selected, and marks cards without a client", async () => {
    net.route("POST", "/api/sheetsets/A/drawing-layouts", { json: { drawings: [layouts(path, ["1A", "2B"])] } });
    const hook = mount();
    await act(() => hook.result.current.handleAddDwgPaths([path]));
    const input = (over: Partial<SheetSetsSliceInput>): SheetSetsSliceInput => ({
      lang: "en", activeTab: "sheetset", currentClientId: "A", selectedClient: client("A"), triggerToast: (t, m) => void toasts.push([t, m]), ...over,
    });

    const late = held();
    net.route("POST", "/api/sheetsets/B/drawing-layouts", late.reply);
    hook.rerender(input({ currentClientId: "B", selectedClient: client("B") }));
    await waitFor(() => expect(hook.result.current.sheetSets[0]?.loading).toBe(true));
    expect(JSON.parse(net.requestsTo("POST", "/api/sheetsets/B/drawing-layouts")[0]!.body!)).toEqual({ source: "files", dwgPaths: [path], remember: false });

    net.route("POST", "/api/sheetsets/C/drawing-layouts", { json: { drawings: [layouts(path, ["1A", "2B", "3C"])] } });
    hook.rerender(input({ currentClientId: "C", selectedClient: client("C") }));
    await waitFor(() => expect(hook.result.current.sheetSets[0]?.sheetCount).toBe(3));
    await act(async () => late.release({ drawings: [layouts(path, ["1A"])] }));
    expect(hook.result.current.sheetSets[0]).toMatchObject({ sheetCount: 3, loading: false });

    hook.rerender(input({ currentClientId: "", selectedClient: null }));
    await waitFor(() => expect(hook.result.current.sheetSets[0]).toMatchObject({ checked: false, errorKey: "sheetsetDwg.noCad", error: "CAD disconnected" }));
  });
});

describe("recent files", () => {
  it("a refresh overtaken by a newer one has its request aborted, and only the newer reply is listed", async () => {
    const first = held();
    net.route("GET", "/api/sheetsets/history", first.reply);
    const hook = mount();
    await waitFor(() => expect(net.requestsTo("GET", "/api/sheetsets/history")).toHaveLength(1));
    expect(hook.result.current.recentSheetSetFilesLoading).toBe(true);

    net.route("GET", "/api/sheetsets/history", { json: [{ dstPath: "/d/New.dst", lastOpenedAt: "2026-12-17T08:00:00.000Z" }] });
    await act(() => hook.result.current.handleRefreshRecentSheetSetFiles());
    expect(net.requestsTo("GET", "/api/sheetsets/history")[0]!.signal?.aborted).toBe(true);
    await act(async () => first.release([{ dstPath: "/d/Old.dst", lastOpenedAt: "2026-12-17T07:00:00.000Z" }]));
    expect(hook.result.current.recentSheetSetFiles.map((f) => f.path)).toEqual(["/d/New.dst"]);
    expect(hook.result.current.recentSheetSetFilesLoading).toBe(false);
  });

  it("two refreshes of one Plot instance in a row each read the service afresh", async () => {
    const hook = mount();
    await waitFor(() => expect(hook.result.current.recentSheetSetFilesLoading).toBe(false));
    await act(() => hook.result.current.handleRefreshRecentSheetSetFiles());
    await act(() => hook.result.current.handleRefreshRecentSheetSetFiles());
    expect(net.requestsTo("GET", "/api/sheetsets/dwg-history")).toHaveLength(3);
  });
});

describe("sheet-set files", () => {
  it("a failed read warns with the reason and leaves the cards as they were", async () => {
    net.route("POST", "/api/sheetsets/read", { text: "Not a readable sheet-set file", status: 422 });
    const hook = mount();
    await act(() => hook.result.current.handleAddLocalDstPaths(["/p/bad.dst"]));
    expect(hook.result.current.sheetSets).toEqual([]);
    expect(hook.result.current.dstImporting).toBeNull();
    expect(toasts.at(-1)).toEqual(["warning", "DST could not be read: HTTP 422: Not a readable sheet-set file"]);
  });
});
