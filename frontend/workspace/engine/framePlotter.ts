// The plotting step of a run: every frame in order, strictly one after another, each to its
// own PDF, with the counts, statuses and log lines of what really happened.
import { nativePlot, savePaperMatch } from "../../plot/requests";
import { PlotHttpError } from "../../plot/http";
import type { PaperRecord } from "../../plot/types";
import { artifactsByFrame, setFrameStatus } from "./artifacts";
import { frameIndexOf } from "./namingFrames";
import { framePaper, plotRotation } from "./papers";
import { PaperMemory } from "./paperMemory";
import { drawingWentAway } from "./plotReplies";
import type { ProgressRecord } from "./progressRecord";
import type { RunText } from "./runText";
import { engineText } from "./texts";
import type { PublishArtifact, PublishRow, SheetStatusCallback } from "./types";
import type { OutputPathClaims } from "./uniquePaths";

const errorMessage = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** What the plotting of one run's frames is set up with. */
export interface FramePlotSetup {
  clientId: string;
  printer: string;
  style: string;
  locale: string;
  /** The drawing as the progress dialog names it, and its path for the plug-in. */
  displayName: string;
  sourceDwgPath: string;
  rows: readonly PublishRow[];
  papers: readonly PaperRecord[];
  overridePaper: string | undefined;
  fallbackPaper: string | undefined;
  progress: ProgressRecord;
  text: RunText;
  claims: OutputPathClaims | undefined;
  onSheetStatus: SheetStatusCallback | undefined;
  /** The user asked the run to stop; read before each frame. */
  cancelled(): boolean;
}

/** Where a mode sends each frame and what it hears back. */
export interface FrameTargets {
  target(row: PublishRow, index: number): string;
  pageName(row: PublishRow, index: number): string;
  /** Where the frame's file is now, or null when it was not written. */
  written(index: number, path: string | null): void;
  /** The plug-in said it wrote the frame somewhere else than asked. */
  reported?(index: number, path: string): void;
}

export class FramePlotter {
  successes = 0;
  failures = 0;
  /** Set once the drawing went away: the frames left fail with it and are never plotted. */
  interruption: string | undefined;
  readonly sheetNames: string[] = [];
  private readonly paperMemory = new PaperMemory();
  private holders = new Map<number, PublishArtifact[]>();

  constructor(private readonly setup: FramePlotSetup) {}

  private get total() {
    return this.setup.rows.length;
  }

  /** Plots every row in order until the run is cancelled; the papers learned are saved however it ends. */
  async plot(artifacts: PublishArtifact[], targets: FrameTargets): Promise<void> {
    this.holders = artifactsByFrame(artifacts);
    try {
      for (const [position, row] of this.setup.rows.entries()) await this.plotRow(targets, row, position);
    } finally {
      this.paperMemory.flush(savePaperMatch);
    }
  }

  private holdersOf(frameIndex: number): readonly PublishArtifact[] {
    return this.holders.get(frameIndex) ?? [];
  }

  private counted(): void {
    this.setup.progress.frames(this.successes + this.failures, this.total);
  }

  private fail(row: PublishRow, frameIndex: number, text?: string): void {
    if (text !== undefined) this.setup.progress.log(text);
    this.failures += 1;
    setFrameStatus(this.holdersOf(frameIndex), frameIndex, "failed");
    this.setup.onSheetStatus?.(row.id, "failed");
  }

  private async plotRow(targets: FrameTargets, row: PublishRow, position: number): Promise<void> {
    const { progress, text, onSheetStatus } = this.setup;
    if (this.setup.cancelled()) {
      // The frames a cancelled run never reached are cancelled, on the page as in the record.
      onSheetStatus?.(row.id, "cancelled");
      return;
    }
    const index = frameIndexOf(row, position);
    const rowName = row.name || String(index);
    onSheetStatus?.(row.id, "printing");
    this.sheetNames.push(rowName);
    const item = (logLine: string) => ({
      index: position + 1,
      total: this.total,
      completed: this.successes + this.failures,
      documentName: this.setup.displayName,
      outputName: targets.pageName(row, index),
      logLine,
      percent: progress.current.percent,
    });
    if (this.interruption) {
      this.fail(row, index, text("operationFailed", { detail: this.interruption }));
      return this.counted();
    }
    const resolved = framePaper(row, this.setup.papers, this.setup.overridePaper, this.setup.fallbackPaper);
    if (!resolved) {
      progress.log(text("missingPaper", { index }), (line) => ({ status: text("printingItem", { current: index, total: this.total }), activeItem: item(line) }));
      this.fail(row, index);
      return this.counted();
    }

    const { paper, source } = resolved;
    const outputPath = targets.target(row, index);
    const rotation = plotRotation(row.frameWidth, row.frameHeight, paper);
    progress.log(`${index}: ${rowName} → ${outputPath} (${paper.canonicalName}, ${this.setup.style})`, (line) => ({
      status: text("printingItem", { current: index, total: this.total }),
      currentOutputName: targets.pageName(row, index),
      activeItem: item(line),
    }));
    const request = {
      printer: this.setup.printer,
      paper: paper.canonicalName,
      outputPath,
      style: this.setup.style,
      layout: row.layout || "Model",
      xmin: row.minX,
      ymin: row.minY,
      xmax: row.maxX,
      ymax: row.maxY,
      rotation,
      ...(this.setup.sourceDwgPath ? { documentPath: this.setup.sourceDwgPath } : {}),
    };
    let reported: string | null = null;
    let reply: string;
    try {
      // A plot that has begun is never abandoned: the plug-in writes its file whatever the
      // page does, so a cancellation waits for the answer and records what really happened.
      reply = (await nativePlot(this.setup.clientId, request, undefined, (path) => (reported = path))).trim();
    } catch (e) {
      targets.written(index, null);
      if (drawingWentAway(null, e)) {
        this.stopForDrawing(row, index);
      } else {
        // A request the Plot service never answered says only "Load failed": name the cause.
        const detail = e instanceof PlotHttpError ? errorMessage(e) : engineText("serviceUnreachable", this.setup.locale, errorMessage(e));
        this.fail(row, index, text("operationFailed", { detail }));
      }
      return this.counted();
    }
    if (drawingWentAway(reply)) {
      targets.written(index, null);
      this.stopForDrawing(row, index);
    } else if (reply.startsWith("Error:")) {
      targets.written(index, null);
      this.fail(row, index, text("operationFailed", { detail: reply }));
    } else {
      const wroteTo: string | null = reported;
      targets.written(index, wroteTo ?? outputPath);
      if (wroteTo) {
        this.setup.claims?.note(wroteTo);
        targets.reported?.(index, wroteTo);
      }
      progress.log(text("operationCompleted", { detail: reply }));
      this.successes += 1;
      setFrameStatus(this.holdersOf(index), index, "generated");
      onSheetStatus?.(row.id, "printed");
      if (!this.setup.overridePaper && source !== "fallback") this.rememberPaper(row, paper, rotation);
    }
    this.counted();
  }

  /** The run's drawing was closed or replaced in the CAD program: this frame and the rest fail. */
  private stopForDrawing(row: PublishRow, index: number): void {
    this.interruption = engineText("drawingGone", this.setup.locale, this.setup.displayName || this.setup.sourceDwgPath);
    this.fail(row, index, this.setup.text("operationFailed", { detail: this.interruption }));
  }

  private rememberPaper(row: PublishRow, paper: PaperRecord, rotation: "landscape" | "portrait"): void {
    this.paperMemory.note({
      frameWidth: Math.round(row.frameWidth),
      frameHeight: Math.round(row.frameHeight),
      printerName: this.setup.printer,
      localeName: paper.localeName,
      canonName: paper.canonicalName,
      scale: Math.min(row.frameWidth, row.frameHeight) / Math.min(paper.width, paper.height),
      orientation: rotation === "landscape" ? "L" : "P",
    });
  }
}
