import { renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { bindPlotRuntime, resetPlotOrigin } from "../../plot/origin";
import { installFakeFetch, type FakeFetch } from "../../test/fakeFetch";
import { usePrintPreferencesStore } from "./printPreferencesStore";
import { usePrintSettings } from "./usePrintSettings";

// The window's print-settings loader as the pages use it, against a fake Plot service.
const CID = "cad-1";
const proxy = (op: string) => `/api/proxy/${CID}/${op}`;
const paper = (name: string) => ({ canonicalName: name, localeName: name, width: 420, height: 297 });
const PAPERS: Record<string, ReturnType<typeof paper>[]> = {
  "DWG To PDF.pc3": [paper("ISO_A3")],
  "Other.pc3": [paper("ANSI_B"), paper("ANSI_C")],
};

let net: FakeFetch;
beforeEach(() => {
  net = installFakeFetch();
  bindPlotRuntime({ origin: "http://127.0.0.1:49152" });
  net.route("GET", "/api/userprefs", { json: { printer: "DWG To PDF.pc3" } });
  net.route("GET", proxy("printers"), { json: ["DWG To PDF.pc3", "Other.pc3"] });
  net.route("GET", proxy("styles"), { json: ["monochrome.ctb"] });
  net.route("POST", proxy("papersizes"), (req) => Response.json(PAPERS[req.body ?? ""] ?? []));
});
afterEach(() => resetPlotOrigin());

describe("print-settings loader", () => {
  it("a printer chosen outside the loader gets its papers, so print settings become ready again", async () => {
    const { result } = renderHook(() => usePrintSettings(CID, { documentReady: true, contextKey: "doc", connectionKey: "conn" }));
    await waitFor(() => expect(result.current.initializedClientId).toBe(CID));
    expect(result.current.paperList.map((p) => p.canonicalName)).toEqual(["ISO_A3"]);

    // The settings page saves its own pick straight into the preferences store.
    usePrintPreferencesStore.getState().setDeviceVal("Other.pc3");
    await waitFor(() => expect(result.current.initializedClientId).toBe(CID));
    expect(result.current.selectedPrinter).toBe("Other.pc3");
    expect(result.current.paperList.map((p) => p.canonicalName)).toEqual(["ANSI_B", "ANSI_C"]);
    expect(net.requestsTo("POST", proxy("papersizes")).map((r) => r.body)).toEqual(["DWG To PDF.pc3", "Other.pc3"]);
  });

  it("a printer chosen through the loader loads its papers once", async () => {
    const { result } = renderHook(() => usePrintSettings(CID, { documentReady: true, contextKey: "doc", connectionKey: "conn" }));
    await waitFor(() => expect(result.current.initializedClientId).toBe(CID));
    result.current.selectPrinter("Other.pc3");
    await waitFor(() => expect(result.current.paperList).toHaveLength(2));
    expect(net.requestsTo("POST", proxy("papersizes")).map((r) => r.body)).toEqual(["DWG To PDF.pc3", "Other.pc3"]);
  });

  it("a paper reload that the drawing's own reload cuts short leaves no error behind", async () => {
    const { result, rerender } = renderHook(({ ready }) => usePrintSettings(CID, { documentReady: ready, contextKey: "doc", connectionKey: "conn" }), {
      initialProps: { ready: true },
    });
    await waitFor(() => expect(result.current.initializedClientId).toBe(CID));
    // The new printer's papers are still on their way when the drawing goes busy and comes back.
    net.route("POST", proxy("papersizes"), (req) =>
      req.body === "Other.pc3"
        ? new Promise<Response>((_, reject) => req.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))))
        : Response.json(PAPERS[req.body ?? ""] ?? []),
    );
    result.current.selectPrinter("Other.pc3");
    await waitFor(() => expect(net.requestsTo("POST", proxy("papersizes")).map((r) => r.body)).toContain("Other.pc3"));
    rerender({ ready: false });
    net.route("POST", proxy("papersizes"), (req) => Response.json(PAPERS[req.body ?? ""] ?? []));
    rerender({ ready: true });
    await waitFor(() => expect(result.current.initializedClientId).toBe(CID));
    expect(result.current.paperList.map((p) => p.canonicalName)).toEqual(["ANSI_B", "ANSI_C"]);
    expect(result.current.initializationError).toBeNull();
  });
});
