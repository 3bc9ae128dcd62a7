import { renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

import { bindPlotRuntime } from "../../../plot/origin";
import { installFakeFetch, type FakeFetch } from "../../../test/fakeFetch";
import type { PrintSettingsLoader } from "../../preferences/usePrintSettings";
import type { FrameExtraction } from "../../recognition/useFrameExtraction";
import type { ClientSlice } from "./clientSlice";
import { useCurrentDocumentSlice, type CurrentDocumentSliceInput } from "./currentDocumentSlice";
import type { EnginesSlice } from "./enginesSlice";

const proxy = (op: string) => `/api/proxy/cad-1/${op}`;

const readyClient: ClientSlice = {
  currentClientId: "cad-1",
  selectedClient: null,
  documentKey: "/d/plan.dwg",
  isDocumentReady: true,
  documentIdentity: '["run","cad-1","/d/plan.dwg"]',
  connectionIdentity: '["run","t0"]',
  isPrintSettingsReady: true,
  recognitionContextKey: '[["run","cad-1","/d/plan.dwg"],"DWG To PDF.pc3"]',
};

/** A reply that waits until `release` is called. */
function held(text: string) {
  let release!: () => void;
  const gate = new Promise<void>((resolve) => (release = resolve));
  return { route: async () => (await gate, new Response(text)), release };
}

let net: FakeFetch;
beforeEach(() => {
  net = installFakeFetch();
  bindPlotRuntime({ origin: "http://127.0.0.1:49152" });
});

/** The slice on the current-document page of a ready drawing, which recognises by itself. */
function renderOnPage() {
  const refresh = vi.fn(async () => null);
  const frameExtract = { sheets: [], recognitionRevision: 0, refresh, clear: vi.fn(), selectOnlySheet: vi.fn(), onRowsPaperChange: vi.fn() };
  const printSettings = { loadingPrinters: false, loadingStyles: false, loadingPapers: false, initializationError: null, retryInitialization: vi.fn() };
  const engines = { frameExtract, printSettings } as unknown as EnginesSlice & { frameExtract: FrameExtraction; printSettings: PrintSettingsLoader };
  const input: CurrentDocumentSliceInput = {
    client: readyClient,
    engines,
    lang: "en",
    triggerToast: vi.fn(),
    hideResultsToast: vi.fn(),
    sortOrder: [],
    clearSort: vi.fn(),
    activeTab: "model",
    printMode: "batch",
    reopenCounter: 0,
  };
  renderHook(() => useCurrentDocumentSlice(input));
  return { refresh, input };
}

describe("recognising the drawing on entering the page", () => {
  it("asks for the drawing's path and the font repair at once, and extracts only once both have answered", async () => {
    const path = held("/d/Plan.dwg");
    const fonts = held("OK");
    net.route("GET", proxy("dwgpath"), path.route);
    net.route("POST", proxy("fixmissingfonts"), fonts.route);
    const { refresh } = renderOnPage();

    await waitFor(() => expect(net.requests.map((r) => r.path)).toEqual([proxy("fixmissingfonts"), proxy("dwgpath")]));
    path.release();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(refresh, "extraction before the fonts were repaired").not.toHaveBeenCalled();
    fonts.release();
    await waitFor(() => expect(refresh).toHaveBeenCalledWith("model", { dwgPath: "/d/Plan.dwg", baseName: "Plan" }));
  });

  it("a failed font repair still extracts, with a warning", async () => {
    net.route("GET", proxy("dwgpath"), { text: "/d/Plan.dwg" });
    net.route("POST", proxy("fixmissingfonts"), { text: "no fonts", status: 500 });
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const { refresh, input } = renderOnPage();
    await waitFor(() => expect(refresh).toHaveBeenCalledTimes(1));
    expect(input.triggerToast).toHaveBeenCalledWith("warning", "Missing-font replacement could not be completed. Frame recognition will continue.");
  });
});
