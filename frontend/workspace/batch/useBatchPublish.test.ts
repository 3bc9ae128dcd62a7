import { renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import { usePlotRuntimeStore } from "../../plot/runtimeStore";
import type { CadClientInfo, PaperRecord } from "../../plot/types";
import { PublishRunController } from "../engine/runController";
import type { NamingRule } from "../preferences/namingRule";
import type { QueueEntry } from "./batchQueue";
import { useBatchPublish, type BatchPublishHost, type BatchPublishInput } from "./useBatchPublish";

const matched: PaperRecord[][] = [];
vi.mock("../../plot/requests", () => ({
  openDwg: async (_client: string, path: string) => `OPENED:${path}`,
  fixMissingFonts: async () => "0",
  extractFrames: async () => "L;0,0;420,297",
  closeDwg: async () => "CLOSED",
  analyzeFrames: async () => [{ minX: 0, minY: 0, maxX: 420, maxY: 297, width: 420, height: 297 }],
  matchPapers: async (papers: PaperRecord[]) => {
    matched.push(papers);
    return [{ matched: papers.length > 0, localeName: "ISO A3", canonicalName: "ISO_A3", scale: 1 }];
  },
}));
vi.mock("../../plot/history", () => ({
  historyService: { createTask: async () => ({}), updateTask: async () => ({}), updateDocument: async () => ({}) },
}));

const a3: PaperRecord = { canonicalName: "ISO_A3", localeName: "ISO A3", width: 420, height: 297 } as PaperRecord;
const queue: QueueEntry[] = [{ id: "file-1", name: "Plan.dwg", filePath: "/plans/Plan.dwg", selected: false, status: "pending" }];
const rule = { id: "tpl-default", name: "Drawing folder", publishTarget: "model", formula: "[frame.dwgname]-[frame.index]" } as NamingRule;

type StartPublish = BatchPublishInput["engine"]["startPublish"];

function input(loader: BatchPublishInput["loader"], startPublish: StartPublish): BatchPublishInput {
  const host: BatchPublishHost = {
    drive: async (strategy) => (await strategy.steps({ preparing: () => undefined, printing: () => undefined, cancelRequested: () => false }), true),
    revealResults: () => undefined,
    buildOverrides: () => ({ overrides: { outputDirectory: "/out", singleTemplate: { singleFileFormula: rule.formula } }, rule, outputMode: "single" }),
  };
  return {
    lang: "en", clientId: "cad-1", documentReady: true, multiFiles: queue, setMultiFiles: () => undefined, triggerToast: () => undefined, engine: { startPublish },
    loader, deviceVal: "DWG To PDF.pc3", styleVal: "monochrome.ctb", customOutputPath: "/out",
    closeAdvancedPanel: () => undefined, hideResultsToast: () => undefined, host,
  };
}

describe("useBatchPublish", () => {
  it("started while the print settings are emptied and reloaded after a drawing change, matches against the reloaded papers", async () => {
    const published: PaperRecord[][] = [];
    const startPublish: StartPublish = async ({ rows, paperList: papers }) => {
      published.push([...papers]);
      return { successCount: rows.length, failCount: 0, totalCount: rows.length, sheetNames: [], cancelled: false, artifacts: [], outputRoot: "/out", openTarget: "/out" };
    };
    // The drawing just changed: the lists are empty and no load has ended for the client yet.
    const reloading = { paperList: [], selectedPrinter: "DWG To PDF.pc3", selectedPaper: "", loadingPrinters: false, loadingPapers: false, initializedClientId: null, initializationError: null };
    const { result, rerender } = renderHook((props: BatchPublishInput) => useBatchPublish(props), { initialProps: input(reloading, startPublish) });
    const run = result.current();
    await new Promise((r) => setTimeout(r, 200));
    rerender(input({ ...reloading, loadingPapers: true }, startPublish));
    await new Promise((r) => setTimeout(r, 200));
    rerender(input({ ...reloading, paperList: [a3], selectedPaper: "ISO A3", initializedClientId: "cad-1" }, startPublish));
    await run;
    expect(matched).toEqual([[a3]]);
    expect(published).toEqual([[a3]]);
  }, 20_000);

  it("with no drawing open in the CAD program says so at once, waits for no papers and publishes nothing", async () => {
    const startPublish = vi.fn();
    const toasts: Array<[string, string]> = [];
    const empty = { paperList: [], selectedPrinter: "DWG To PDF.pc3", selectedPaper: "", loadingPrinters: false, loadingPapers: false, initializedClientId: null, initializationError: null };
    const props = { ...input(empty, startPublish), documentReady: false, triggerToast: (type: string, message: string) => void toasts.push([type, message]) };
    const { result } = renderHook(() => useBatchPublish(props));
    const started = Date.now();
    await result.current();
    expect(Date.now() - started).toBeLessThan(1000);
    expect(toasts).toEqual([["warning", "Open any drawing in the CAD program first: the printer's paper sizes are read from the open drawing. The batch then opens each queued drawing itself."]]);
    expect(startPublish).not.toHaveBeenCalled();
  });
});

describe("a batch pressed as the drawing becomes ready again", () => {
  it("waits for the window to see the drawing the service already reports ready, then publishes", async () => {
    usePlotRuntimeStore.setState({ clients: [{ clientId: "cad-1", connected: true, documentReady: true, activeDocumentName: "layouts.dwg" } as CadClientInfo] });
    try {
      const startPublish = vi.fn<StartPublish>(async ({ rows }) => ({
        successCount: rows.length, failCount: 0, totalCount: rows.length, sheetNames: [], cancelled: false, artifacts: [], outputRoot: "/out", openTarget: "/out",
      }));
      const toasts: string[] = [];
      const loaded = { paperList: [a3], selectedPrinter: "DWG To PDF.pc3", selectedPaper: "ISO A3", loadingPrinters: false, loadingPapers: false, initializedClientId: "cad-1", initializationError: null };
      const props = (documentReady: boolean) => ({ ...input(loaded, startPublish), documentReady, triggerToast: (_t: string, message: string) => void toasts.push(message) });
      const { result, rerender } = renderHook((p: BatchPublishInput) => useBatchPublish(p), { initialProps: props(false) });
      const run = result.current();
      await new Promise((r) => setTimeout(r, 200));
      rerender(props(true));
      await run;
      expect(toasts.filter((t) => t.startsWith("Open any drawing"))).toEqual([]);
      expect(startPublish).toHaveBeenCalledTimes(1);
    } finally {
      usePlotRuntimeStore.setState({ clients: [] });
    }
  });
});

describe("the batch's phases while it waits for the print settings", () => {
  it("prepares while the papers reload, then runs", async () => {
    const runs = new PublishRunController();
    const phases: string[] = [];
    runs.subscribe(() => phases.push(runs.getState().phase));
    const startPublish: StartPublish = async ({ rows }) => ({ successCount: rows.length, failCount: 0, totalCount: rows.length, sheetNames: [], cancelled: false, artifacts: [], outputRoot: "/out", openTarget: "/out" });
    const withRuns = (loader: BatchPublishInput["loader"]) => {
      const props = input(loader, startPublish);
      return { ...props, host: { ...props.host, drive: runs.drive } };
    };
    const reloading = { paperList: [], selectedPrinter: "DWG To PDF.pc3", selectedPaper: "", loadingPrinters: false, loadingPapers: true, initializedClientId: null, initializationError: null };
    const { result, rerender } = renderHook((props: BatchPublishInput) => useBatchPublish(props), { initialProps: withRuns(reloading) });
    const run = result.current();
    await waitFor(() => expect(runs.getState().phase).toBe("preparing"));
    rerender(withRuns({ ...reloading, loadingPapers: false, paperList: [a3], selectedPaper: "ISO A3", initializedClientId: "cad-1" }));
    await run;
    expect(phases).toEqual(["checking", "preparing", "running", "finished"]);
  }, 20_000);
});
