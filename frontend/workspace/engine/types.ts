// The records of one print-engine run: options, naming input, planned files, progress, result.
import type { PaperRecord } from "../../plot/types";
import type { RecognizedSheet, SheetStatus } from "../recognition/recognizedSheet";
import type { OutputPathClaims } from "./uniquePaths";

export interface SingleTemplate {
  singlePathFormula?: string;
  singleFileFormula?: string;
}

export interface MergeTemplate {
  mergePathFormula?: string;
  mergeFileFormula?: string;
  mergeLabelFormula?: string;
}

export type ArtifactStatus = "planned" | "generated" | "failed" | "cancelled";

export interface PublishArtifactPage {
  id: string;
  frameIndex: number;
  name: string;
  paper: string;
  status: ArtifactStatus;
}

export interface PublishArtifact {
  id: string;
  directoryPath: string;
  fileName: string;
  fullPath: string;
  status: ArtifactStatus;
  pages: PublishArtifactPage[];
}

export interface PublishPlan {
  artifacts: PublishArtifact[];
  outputRoot: string;
  openTarget: string;
}

export interface PublishOverrides {
  effectiveStyle?: string;
  effectivePaper?: string;
  outputDirectory?: string;
  singleTemplate?: SingleTemplate;
  mergeTemplate?: MergeTemplate;
  /** Multi-drawing batch only: the paper of frames that resolve none of their own. */
  fallbackPaper?: string;
  /** Multi-drawing batch only: the drawing name without extension. */
  documentBaseName?: string;
  /** Called once the output files are planned; the callers write the publish history with it. */
  onPlanReady?: (plan: PublishPlan) => Promise<void> | void;
  /** Multi-drawing batch only: the paths the earlier drawings of the batch took. */
  outputClaims?: OutputPathClaims;
}

export type NamingFrame = {
  index: number;
  dwgName: string;
  dwgFullPath: string;
  paper: string;
  scale: string;
  style: string;
  layoutName: string;
  xmin: number;
  ymin: number;
  xmax: number;
  ymax: number;
  blockAttributes: Array<{ blockName: string; attrs: Array<{ tag: string; value: string }> }>;
  variables: Record<string, string>;
};

export interface PublishRunResult {
  successCount: number;
  failCount: number;
  totalCount: number;
  sheetNames: string[];
  cancelled: boolean;
  artifacts: PublishArtifact[];
  outputRoot: string;
  openTarget: string;
  /** Why the run stopped plotting before its last frame, when its drawing went away. */
  interruption?: string;
}

export interface WorkflowActiveItem {
  index: number;
  total: number;
  completed: number;
  documentName: string;
  outputName: string;
  logLine: string;
  percent: number;
}

export interface WorkflowProgress {
  show: boolean;
  percent: number;
  dwgPercent: number;
  status: string;
  logs: string[];
  currentFileName: string;
  currentOutputName: string;
  isBatch: boolean;
  frameIndex: number;
  frameTotal: number;
  activeItem: WorkflowActiveItem | null;
}

export type PublishRow = RecognizedSheet;
export type SheetStatusCallback = (rowId: string, status: Exclude<SheetStatus, "pending">) => void;

/** The publish defaults of the main window that a run starts from. */
export interface PublishEngineParams {
  clientId: string;
  printer: string;
  style: string;
  saveDir: string;
  locale: string;
  singleTemplate?: SingleTemplate;
  mergeTemplate?: MergeTemplate;
  baseDwgName: string;
}

/** What a finished run hands to the print-job report. */
export interface PublishRunReport {
  result: PublishRunResult;
  overrides: PublishOverrides | undefined;
  batchRun: boolean;
  startedAt: number;
}

export interface PublishStart {
  rows: readonly PublishRow[];
  paperList: readonly PaperRecord[];
  sourceDwgPath: string;
  overrides?: PublishOverrides;
  onSheetStatus?: SheetStatusCallback;
  batchRun?: boolean;
  /** Whether the user asked the run to stop, as the window's run controller holds it. */
  cancelRequested?: () => boolean;
}

export class UnmatchedPaperError extends Error {
  readonly count: number;
  constructor(count: number) {
    super(`${count} selected frame(s) have no valid paper.`);
    this.name = "UnmatchedPaperError";
    this.count = count;
  }
}

export const PUBLISH_BUSY_MESSAGE = "A print task is already running.";
