// The multi-drawing batch of 10 drawings with 10 frames each: the whole run (opening,
// recognition replies, row building, history records, progress, closing) beside the print
// engine's own share, the same 10 engine calls of 10 rows alone. CAD and Plot replies are
// immediate and the settle waits are zero, so the gap is the batch's own cost per drawing
// (divide by 10) and per frame (by 100).
//   cd frontend && npx vitest bench --run workspace/bench
import { bench, describe } from "vitest";

import { buildRecognizedSheets } from "../recognition/recognizedSheet";
import type { PublishRunResult } from "../engine/types";
import { PublishHistoryRecorder } from "../history/historyRecords";
import type { NamingRule } from "../preferences/namingRule";
import type { QueueEntry } from "../batch/batchQueue";
import { runMultiDrawingBatch } from "../batch/runBatch";
import type { BatchRunParts } from "../batch/batchParts";

const DRAWINGS = 10;
const FRAMES = 10;
const frames = Array.from({ length: FRAMES }, (_, i) => ({ minX: i * 500, minY: 0, maxX: i * 500 + 420, maxY: 297, width: 420, height: 297 }));
const matches = frames.map(() => ({ matched: true, localeName: "ISO A3", canonicalName: "ISO_A3", scale: 1 }));
const rule = { id: "tpl-default", name: "Drawing folder", publishTarget: "model", formula: "[frame.dwgname]-[frame.index]", isDefault: true } as NamingRule;
const queue: QueueEntry[] = Array.from({ length: DRAWINGS }, (_, i) => ({
  id: `file-${i}`, name: `D${i}.dwg`, filePath: `/plans/D${i}.dwg`, selected: false, status: "pending",
}));

/** Stands for the print engine: plans one artifact per row, as the real one hands back. */
async function engine(rows: readonly { name: string }[], path: string): Promise<PublishRunResult> {
  const artifacts = rows.map((row, i) => ({
    id: `${path}-${i}`, directoryPath: "/out", fileName: `${row.name}.pdf`, fullPath: `/out/${row.name}.pdf`, status: "generated" as const,
    pages: [{ id: `${i}`, frameIndex: i, name: row.name, paper: "ISO_A3", status: "generated" as const }],
  }));
  return { successCount: rows.length, failCount: 0, totalCount: rows.length, sheetNames: rows.map((r) => r.name), cancelled: false, artifacts, outputRoot: "/out", openTarget: "/out" };
}

const writer = { createTask: async () => undefined, updateTask: async () => undefined, updateDocument: async () => undefined };
const noop = () => undefined;

function parts(): BatchRunParts {
  return {
    settings: {
      clientId: "cad-1", documentReady: true, locale: "en-US", drawings: queue,
      buildOverrides: () => ({ overrides: { outputDirectory: "/out", singleTemplate: { singleFileFormula: rule.formula } }, rule, outputMode: "single" }),
      styleOverride: "system_follow", paperOverride: "paper_follow", deviceVal: "DWG To PDF.pc3", styleVal: "monochrome.ctb",
      customOutputPath: "/out", printer: "DWG To PDF.pc3", fallbackPaper: "ISO_A3", papers: [],
    },
    cad: {
      openDwg: async (p) => `OPENED:${p}`,
      fixMissingFonts: async () => "0",
      extract: async () => "L;0,0;420,297",
      closeDwg: async () => "CLOSED",
      analyzeFrames: async () => frames,
      matchPapers: async () => matches,
    },
    engine: { startPublish: ({ rows, sourceDwgPath }) => engine(rows, sourceDwgPath) },
    history: { recorder: (task) => new PublishHistoryRecorder(task, writer), taskId: () => "publish-bench" },
    screen: {
      progress: {
        beginProgress: noop, setProgressPercent: noop, setProgressStatus: noop, setProgressLogs: noop,
        setPublishBatchIndex: noop, setCurrentPublishFileName: noop, setCurrentPublishOutputName: noop, setCurrentDwgPercent: noop, endProgress: noop,
      },
      setEntryStatus: noop, text: (key) => key, toast: noop, closeAdvancedPanel: noop, hideResultsToast: noop, revealResults: noop, deselectAll: noop,
    },
    clock: { now: () => new Date(0), localTime: () => "00:00:00", wait: async () => undefined },
    run: { preparing: noop, printing: noop, cancelRequested: () => false },
  };
}

describe(`batch of ${DRAWINGS} drawings with ${FRAMES} frames each`, () => {
  bench("whole batch run", async () => {
    if ((await runMultiDrawingBatch(parts())) !== "published") throw new Error("the batch did not publish");
  });

  bench("baseline: the engine's share alone (rows built, 10 engine calls)", async () => {
    for (const entry of queue) await engine(buildRecognizedSheets(frames, matches, entry.name, "model"), entry.filePath);
  });
});
