// What one multi-drawing batch is built from: the snapshot of its settings, and the window's
// collaborators (the CAD client's actions, the print engine, the history, the screen, the clock).
import type { AnalyzedFrame, PaperMatch, PaperRecord } from "../../plot/types";
import type { RunControls } from "../engine/runController";
import type { RunClock, RunEngine, RunHistory, RunScreen } from "../engine/runParts";
import type { PublishOverrides } from "../engine/types";
import type { ResultsInfo } from "../mainWindow/slices/resultsSlice";
import type { PublishHistoryTask } from "../history/historyRecords";
import type { NamingRule, OutputMode } from "../preferences/namingRule";
import type { PublishProgressActions } from "../progress/publishProgressStore";
import type { QueueEntry, QueueStatus } from "./batchQueue";

/** What the batch asks of the CAD client. */
export interface BatchCad {
  openDwg(path: string): Promise<string>;
  fixMissingFonts(): Promise<string>;
  extract(): Promise<string>;
  closeDwg(): Promise<string>;
  analyzeFrames(raw: string): Promise<AnalyzedFrame[]>;
  matchPapers(papers: readonly PaperRecord[], frames: readonly AnalyzedFrame[], printer: string): Promise<PaperMatch[]>;
}

export interface BatchBuiltOverrides {
  overrides: PublishOverrides;
  rule: NamingRule;
  outputMode: OutputMode;
}

/** The batch's settings, read once when it starts. */
export interface BatchSettings {
  clientId: string;
  /** The client has a drawing open and ready, from which the printer's papers were read. */
  documentReady: boolean;
  locale: string;
  drawings: readonly QueueEntry[];
  /** The run's options; throws the reason the batch cannot start. */
  buildOverrides(): BatchBuiltOverrides;
  styleOverride: string;
  paperOverride: string;
  /** The print defaults the history task records beside the overrides. */
  deviceVal: string;
  styleVal: string;
  customOutputPath: string;
  printer: string;
  fallbackPaper: string | undefined;
  papers: readonly PaperRecord[];
}

export type BatchTextKey =
  | "noClient"
  | "noDrawings"
  | "noOpenDrawing"
  | "noOutputFolder"
  | "printing"
  | "completed"
  | "noFrames"
  | "fontFixSkipped"
  | "closeDwgFailed"
  | "batchCancelled"
  | "batchFailed";

/** The results the batch hands to the reveal; the history task is the full record. */
export type BatchResultsInfo = Omit<ResultsInfo, "historyTask"> & { historyTask: PublishHistoryTask | null };

/** What the batch shows: its progress, its queue's statuses, its toasts and its results. */
export interface BatchScreen extends RunScreen {
  progress: Pick<
    PublishProgressActions,
    | "beginProgress"
    | "setProgressPercent"
    | "setProgressStatus"
    | "setProgressLogs"
    | "setPublishBatchIndex"
    | "setCurrentPublishFileName"
    | "setCurrentPublishOutputName"
    | "setCurrentDwgPercent"
    | "endProgress"
  >;
  text(key: BatchTextKey, values?: Record<string, string | number>): string;
  setEntryStatus(id: string, status: QueueStatus): void;
  revealResults(info: BatchResultsInfo): void;
  /** Deselects the whole queue once the batch got past its overrides. */
  deselectAll(): void;
}

export interface BatchRunParts {
  settings: BatchSettings;
  cad: BatchCad;
  engine: RunEngine;
  history: RunHistory;
  screen: BatchScreen;
  clock: RunClock;
  run: RunControls;
}
