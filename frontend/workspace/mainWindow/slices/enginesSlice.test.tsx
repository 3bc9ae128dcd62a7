import { act, renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";

import { useAppUIStore } from "../../../frame/appearance/appUIStore";
import { bindPlotRuntime } from "../../../plot/origin";
import { installFakeFetch, type FakeFetch } from "../../../test/fakeFetch";
import { buildRecognizedSheets } from "../../recognition/recognizedSheet";
import { useCadPrintResourceStore } from "../../preferences/cadPrintResourceStore";
import { usePrintPreferencesStore } from "../../preferences/printPreferencesStore";
import { usePublishProgressStore } from "../../progress/publishProgressStore";
import type { NamingRule } from "../../preferences/namingRule";
import type { ClientSlice } from "./clientSlice";
import { drawingBaseName, modelTemplatesOf, useEnginesSlice } from "./enginesSlice";

const A3 = { canonicalName: "ISO_A3", localeName: "ISO A3", width: 420, height: 297 };
const rule = (id: string, extra: Partial<NamingRule> = {}): NamingRule => ({
  id,
  name: id,
  formula: `[frame.dwgname]-${id}`,
  pathFormula: "[frame.dwgname]",
  publishTarget: "model",
  isDefault: false,
  ...extra,
});

/** A selected client whose drawing is not ready, so the print-settings loader stays idle. */
const idleClient = (clientId: string): ClientSlice => ({
  currentClientId: clientId,
  selectedClient: null,
  documentKey: "",
  isDocumentReady: false,
  documentIdentity: "",
  connectionIdentity: "",
  isPrintSettingsReady: false,
  recognitionContextKey: "",
});

let net: FakeFetch;
beforeEach(() => {
  net = installFakeFetch();
  bindPlotRuntime({ origin: "http://127.0.0.1:49152" });
});

describe("engines of the main window", () => {
  it("take the model rule with the default id for the output mode", () => {
    const pool = [rule("a"), rule("b", { mergeFormula: "[frame.dwgname]" }), rule("s", { publishTarget: "sheetset", mergeFormula: "x" })];
    expect(modelTemplatesOf(pool, "b", "single").singleTemplate).toEqual({ singlePathFormula: "[frame.dwgname]", singleFileFormula: "[frame.dwgname]-b" });
    expect(modelTemplatesOf(pool, "a", "merge").mergeTemplate).toEqual({ mergePathFormula: "", mergeFileFormula: "[frame.dwgname]", mergeLabelFormula: "" });
    expect(modelTemplatesOf(pool, "s", "merge").mergeTemplate?.mergeFileFormula).toBe("[frame.dwgname]");
    expect(modelTemplatesOf([rule("a")], "a", "merge")).toEqual({});
    expect([drawingBaseName("Plan.DWG"), drawingBaseName("a.dxf"), drawingBaseName("x.dwg.bak")]).toEqual(["Plan", "a", "x.dwg.bak"]);
  });

  it("publish with the window's printer, style, folder and rule, and drive the progress store", async () => {
    usePrintPreferencesStore.setState({
      deviceVal: "Plotter.pc3",
      styleVal: "/styles/grey.ctb",
      customOutputPath: "/out",
      namingRulesPool: [rule("a")],
      defaultNamingRuleIds: { model: "a", sheetset: "" },
      outputMode: "single",
    });
    useCadPrintResourceStore.setState({ paperList: [A3] });
    useAppUIStore.setState({ locale: "en-US" });
    net.route("POST", "/api/naming/single", { json: [{ index: 1, fullPath: "/out/Plan/Plan-a.pdf", fileName: "Plan-a" }] });
    net.route("POST", "/api/proxy/c1/nativeplot", (req) => new Response(JSON.parse(req.body!).outputPath));
    const { result } = renderHook(() => useEnginesSlice({ client: idleClient("c1") }));
    const rows = buildRecognizedSheets([{ minX: 0, minY: 0, maxX: 420, maxY: 297, width: 420, height: 297 }], [{ matched: true, localeName: "ISO A3", canonicalName: "ISO_A3", scale: 1 }], "Plan", "model");
    let outcome: Awaited<ReturnType<typeof result.current.publishWorkflow.startPublish>> | undefined;
    await act(async () => {
      outcome = await result.current.publishWorkflow.startPublish({ rows, paperList: [A3], sourceDwgPath: "/d/Plan.dwg" });
    });
    expect(outcome).toMatchObject({ successCount: 1, outputRoot: "/out" });
    const naming = JSON.parse(net.requestsTo("POST", "/api/naming/single")[0]!.body!);
    expect(naming).toMatchObject({ fileExpression: "[frame.dwgname]-a", pathExpression: "[frame.dwgname]" });
    expect(JSON.parse(net.requestsTo("POST", "/api/proxy/c1/nativeplot")[0]!.body!)).toMatchObject({ printer: "Plotter.pc3", style: "grey.ctb" });
    await waitFor(() => expect(usePublishProgressStore.getState().progressPercent).toBe(100));
    expect(result.current.publishWorkflow.progress.status).toBe("Completed: 1 succeeded, 0 failed.");
    expect(typeof result.current.frameExtract.refresh).toBe("function");
  });
});
