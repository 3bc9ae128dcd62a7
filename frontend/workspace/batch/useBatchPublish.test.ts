import { renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import type { PaperRecord } from "../../plot/types";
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

function input(loader: BatchPublishInput["loader"], startPublish: BatchPublishInput["startPublish"]): BatchPublishInput {
  const host: BatchPublishHost = {
    begin: () => true,
    end: () => undefined,
    cancelRequested: () => false,
    setPrintEntryPhase: () => undefined,
    revealResults: () => undefined,
    buildOverrides: () => ({ overrides: { outputDirectory: "/out", singleTemplate: { singleFileFormula: rule.formula } }, rule, outputMode: "single" }),
  };
  return {
    lang: "en", clientId: "cad-1", multiFiles: queue, setMultiFiles: () => undefined, triggerToast: () => undefined, startPublish,
    loader, deviceVal: "DWG To PDF.pc3", styleVal: "monochrome.ctb", customOutputPath: "/out",
    closeAdvancedPanel: () => undefined, hideResultsToast: () => undefined, host: () => host,
  };
}

describe("useBatchPublish", () => {
  it("started while the print settings are emptied and reloaded after a drawing change, matches against the reloaded papers", async () => {
    const published: PaperRecord[][] = [];
    const startPublish: BatchPublishInput["startPublish"] = async (rows, papers) => {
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
});
