// One run of the print engine: name the frames through the Plot service, plot each one to
// a PDF, and in merge mode join the pages into the named files and remove the temporary
// folder. Frames are plotted strictly one after another.
import { normalizeLocale } from "../../frame/messages/locale";
import { translate, type MessageValues } from "../../frame/messages/translate";
import {
  apiEnsureDirs,
  apiLog,
  apiNamingMerge,
  apiNamingSingle,
  apiPdfMergeSpecific,
  deletePublishTempDir,
  nativePlot,
  savePaperMatch,
} from "../../plot/requests";
import { PlotHttpError } from "../../plot/http";
import type { PaperRecord, PdfMergeTask } from "../../plot/types";
import { cancelPlanned, cloneArtifacts, moveArtifact, openTargetOf, setFrameStatus, withoutPdfExtension } from "./artifacts";
import { buildNamingFrames, frameIndexOf, rowBaseName, usesBlockTokens } from "./namingFrames";
import { framePaper, plotRotation } from "./papers";
import { isDirectChild, lastPathComponent, splitPath, withoutTrailingSeparator } from "./paths";
import { ProgressRecord } from "./progressRecord";
import { engineText } from "./texts";
import type {
  NamingFrame,
  PublishArtifact,
  PublishEngineParams,
  PublishRow,
  PublishRunResult,
  PublishStart,
  WorkflowProgress,
} from "./types";

const isCancellation = (e: unknown, signal: AbortSignal) =>
  signal.aborted || (e instanceof DOMException && e.name === "AbortError") || (e as { name?: unknown })?.name === "AbortError";

const errorMessage = (e: unknown) => (e instanceof Error ? e.message : String(e));

const two = (n: number) => String(n).padStart(2, "0");

/** "YYYYMMDDhhmmss_NNNNNNNN": the only folder name the Plot service agrees to delete. */
export function temporaryFolderName(now = new Date(), random = Math.random()): string {
  const stamp =
    String(now.getFullYear()).padStart(4, "0") +
    two(now.getMonth() + 1) +
    two(now.getDate()) +
    two(now.getHours()) +
    two(now.getMinutes()) +
    two(now.getSeconds());
  return `${stamp}_${String(Math.floor(random * 100000000) % 100000000).padStart(8, "0")}`;
}

/** The drawing's file name as the progress dialog shows it. */
export function displayDrawingName(sourceDwgPath: string, documentBaseName: string): string {
  const name = lastPathComponent(sourceDwgPath) || lastPathComponent(documentBaseName);
  if (name === "") return "";
  return /\.(dwg|dxf)$/i.test(name) ? name : `${name}.dwg`;
}

type Mode = "single" | "merge";

export class PublishRun {
  private readonly progress: ProgressRecord;
  private readonly signal: AbortSignal;
  private readonly rows: readonly PublishRow[];
  private readonly papers: readonly PaperRecord[];
  private readonly locale;
  private readonly displayName: string;
  private readonly outputRoot: string;
  private readonly style: string;
  private artifacts: PublishArtifact[] = [];
  private openTarget = "";
  private successes = 0;
  private failures = 0;
  private readonly sheetNames: string[] = [];

  constructor(
    private readonly params: PublishEngineParams,
    private readonly start: PublishStart,
    signal: AbortSignal,
    progress: ProgressRecord,
  ) {
    this.signal = signal;
    this.progress = progress;
    this.rows = start.rows;
    this.papers = start.paperList;
    this.locale = normalizeLocale(params.locale);
    const overrides = start.overrides ?? {};
    this.displayName = displayDrawingName(start.sourceDwgPath, overrides.documentBaseName || params.baseDwgName);
    this.outputRoot = withoutTrailingSeparator(overrides.outputDirectory || params.saveDir);
    this.style = overrides.effectiveStyle || lastPathComponent(params.style) || params.style;
  }

  private text(key: string, values?: MessageValues): string {
    return translate(this.locale, "common", `publishWorkflow.${key}`, values);
  }

  private get overridePaper() {
    return this.start.overrides?.effectivePaper;
  }

  private get total() {
    return this.rows.length;
  }

  private documentName(): string {
    return this.start.overrides?.documentBaseName || this.params.baseDwgName;
  }

  private namingFrames(withBlocks: boolean): Promise<NamingFrame[]> {
    return buildNamingFrames(this.rows, {
      clientId: this.params.clientId,
      papers: this.papers,
      documentName: this.documentName(),
      sourceDwgPath: this.start.sourceDwgPath,
      style: this.style,
      overridePaper: this.overridePaper,
      fallbackPaper: this.start.overrides?.fallbackPaper,
      withBlocks,
      cancelled: () => this.signal.aborted,
    });
  }

  private begin(startedKey: "singleStarted" | "mergeStarted"): void {
    const paper = this.overridePaper || this.text("autoMatch");
    this.progress.set({
      show: true,
      percent: 0,
      dwgPercent: 0,
      status: this.text("printing"),
      logs: [this.progress.line(this.text(startedKey, { total: this.total, style: this.style, paper }))],
      currentFileName: this.displayName,
      currentOutputName: "",
      frameIndex: 0,
      frameTotal: this.total,
      activeItem: null,
    });
  }

  private async planReady(): Promise<void> {
    this.openTarget = openTargetOf(this.artifacts, this.outputRoot);
    try {
      await this.start.overrides?.onPlanReady?.({
        artifacts: cloneArtifacts(this.artifacts),
        outputRoot: this.outputRoot,
        openTarget: this.openTarget,
      });
    } catch (e) {
      // The history is written from here; a failed write never stops a publish.
      console.warn("[usePublishWorkflow] plan callback failed", e);
    }
  }

  private result(): PublishRunResult {
    return {
      successCount: this.successes,
      failCount: this.failures,
      totalCount: this.total,
      sheetNames: [...this.sheetNames],
      cancelled: this.signal.aborted,
      artifacts: cloneArtifacts(this.artifacts),
      outputRoot: this.outputRoot,
      openTarget: this.openTarget,
    };
  }

  private finish(): PublishRunResult {
    this.progress.set({
      percent: 100,
      dwgPercent: 100,
      frameIndex: this.total,
      frameTotal: this.total,
      status: this.text("completed", { success: this.successes, failed: this.failures }),
      activeItem: null,
    });
    return this.result();
  }

  private fail(row: PublishRow, frameIndex: number, text?: string): void {
    if (text !== undefined) this.progress.log(text);
    this.failures += 1;
    setFrameStatus(this.artifacts, frameIndex, "failed");
    this.start.onSheetStatus?.(row.id, "failed");
  }

  /**
   * Plots every row in order until the run is cancelled. `target` gives each frame's
   * output path; `written` hears where the plug-in says it actually wrote the file.
   */
  private async plotFrames(
    mode: Mode,
    target: (row: PublishRow, index: number) => string,
    pageName: (row: PublishRow, index: number) => string,
    written: (index: number, path: string | null) => void,
  ): Promise<void> {
    const { clientId, printer } = this.params;
    for (const [position, row] of this.rows.entries()) {
      if (this.signal.aborted) break;
      const index = frameIndexOf(row, position);
      const rowName = row.name || String(index);
      this.start.onSheetStatus?.(row.id, "printing");
      this.sheetNames.push(rowName);
      const resolved = framePaper(row, this.papers, this.overridePaper, this.start.overrides?.fallbackPaper);
      const item = (logLine: string) => ({
        index: position + 1,
        total: this.total,
        completed: this.successes + this.failures,
        documentName: this.displayName,
        outputName: pageName(row, index),
        logLine,
        percent: this.progress.current.percent,
      });

      if (!resolved) {
        const text = this.text("missingPaper", { index });
        this.progress.log(text, (line) => ({ status: this.text("printingItem", { current: index, total: this.total }), activeItem: item(line) }));
        this.fail(row, index);
        this.progress.frames(this.successes + this.failures, this.total);
        continue;
      }

      const { paper, source } = resolved;
      const outputPath = target(row, index);
      const rotation = plotRotation(row.frameWidth, row.frameHeight, paper);
      const text = `${index}: ${rowName} → ${outputPath} (${paper.canonicalName}, ${this.style})`;
      this.progress.log(text, (line) => ({
        status: this.text("printingItem", { current: index, total: this.total }),
        currentOutputName: pageName(row, index),
        activeItem: item(line),
      }));

      const request = {
        printer,
        paper: paper.canonicalName,
        outputPath,
        style: this.style,
        layout: row.layout || "Model",
        xmin: row.minX,
        ymin: row.minY,
        xmax: row.maxX,
        ymax: row.maxY,
        rotation,
      };
      let reported: string | null = null;
      let reply: string;
      try {
        reply = (await nativePlot(clientId, request, this.signal, (path) => (reported = path))).trim();
      } catch (e) {
        if (isCancellation(e, this.signal)) {
          this.start.onSheetStatus?.(row.id, "cancelled");
          break;
        }
        written(index, null);
        // A request the Plot service never answered says only "Load failed": name the cause.
        const detail = e instanceof PlotHttpError ? errorMessage(e) : engineText("serviceUnreachable", this.locale, errorMessage(e));
        this.fail(row, index, this.text("operationFailed", { detail }));
        this.progress.frames(this.successes + this.failures, this.total);
        continue;
      }
      if (this.signal.aborted) {
        this.start.onSheetStatus?.(row.id, "cancelled");
        break;
      }
      if (reply.startsWith("Error:")) {
        written(index, null);
        this.fail(row, index, this.text("operationFailed", { detail: reply }));
      } else {
        written(index, reported ?? outputPath);
        if (mode === "single" && reported) this.moveSingle(index, reported);
        this.progress.log(this.text("operationCompleted", { detail: reply }));
        this.successes += 1;
        setFrameStatus(this.artifacts, index, "generated");
        this.start.onSheetStatus?.(row.id, "printed");
        if (!this.overridePaper && source !== "fallback") this.rememberPaper(row, paper, rotation);
      }
      this.progress.frames(this.successes + this.failures, this.total);
    }
  }

  private moveSingle(index: number, path: string): void {
    const artifact = this.artifacts.find((a) => a.pages.some((p) => p.frameIndex === index));
    if (!artifact) return;
    moveArtifact(artifact, path);
    for (const page of artifact.pages) page.name = withoutPdfExtension(artifact.fileName);
    this.openTarget = openTargetOf(this.artifacts, this.outputRoot);
  }

  private rememberPaper(row: PublishRow, paper: PaperRecord, rotation: "landscape" | "portrait"): void {
    void savePaperMatch({
      frameWidth: Math.round(row.frameWidth),
      frameHeight: Math.round(row.frameHeight),
      printerName: this.params.printer,
      localeName: paper.localeName,
      canonName: paper.canonicalName,
      scale: Math.min(row.frameWidth, row.frameHeight) / Math.min(paper.width, paper.height),
      orientation: rotation === "landscape" ? "L" : "P",
    }).catch(() => undefined);
  }

  async runSingle(): Promise<PublishRunResult> {
    const overrides = this.start.overrides ?? {};
    const template = overrides.singleTemplate ?? this.params.singleTemplate;
    const withBlocks = usesBlockTokens(template?.singlePathFormula, template?.singleFileFormula);
    void apiLog(
      `[single] start sheets=${this.total} tpl=${!!template} style=${this.style} paper=${this.overridePaper || "(per-sheet)"} blockRef=${withBlocks}`,
    );
    this.begin("singleStarted");
    const frames = await this.namingFrames(withBlocks);

    const named = new Map<number, string>();
    if (template?.singleFileFormula) {
      this.progress.log(this.text("singleNaming"));
      const reply = await apiNamingSingle(this.outputRoot, template.singlePathFormula || "", template.singleFileFormula, frames, false);
      if (reply) {
        for (const entry of reply) if (entry?.fullPath) named.set(entry.index, entry.fullPath);
        this.progress.log(this.text("namingPaths", { count: reply.length }));
      } else {
        this.progress.log(this.text("namingFailed"));
      }
    } else {
      this.progress.log(this.text("namingSkipped"));
    }

    const pathOf = (row: PublishRow, index: number) => named.get(index) || `${this.outputRoot}/${row.name || index}.pdf`;
    this.artifacts = this.rows.map((row, position) => {
      const index = frameIndexOf(row, position);
      const fullPath = pathOf(row, index);
      const { directory, fileName } = splitPath(fullPath);
      const paper = frames.find((f) => f.index === index)?.paper ?? "";
      return {
        id: `file-${index}`,
        directoryPath: directory,
        fileName,
        fullPath,
        status: "planned",
        pages: [
          {
            id: `page-${index}`,
            frameIndex: index,
            name: withoutPdfExtension(fileName) || row.name || this.text("pageName", { index }),
            paper,
            status: "planned",
          },
        ],
      };
    });
    await this.planReady();

    const created = await apiEnsureDirs(this.artifacts.map((a) => a.fullPath));
    if (created) this.progress.log(this.text("directoriesCreated", { count: String(created.created) }));
    this.progress.frames(0, this.total);

    const pageNameOf = (index: number) => this.artifacts.find((a) => a.pages[0]?.frameIndex === index)?.pages[0]?.name ?? "";
    await this.plotFrames(
      "single",
      (row, index) => pathOf(row, index),
      (row, index) => pageNameOf(index) || row.name,
      () => undefined,
    );

    if (this.signal.aborted) {
      cancelPlanned(this.artifacts);
      return this.result();
    }
    return this.finish();
  }

  async runMerge(): Promise<PublishRunResult | null> {
    const overrides = this.start.overrides ?? {};
    const template = overrides.mergeTemplate ?? this.params.mergeTemplate;
    if (!template?.mergeFileFormula) return null;
    const withBlocks = usesBlockTokens(template.mergePathFormula, template.mergeFileFormula, template.mergeLabelFormula);
    void apiLog(`[merge] start sheets=${this.total} style=${this.style}`);
    this.begin("mergeStarted");

    const tempDir = `${this.outputRoot}/${temporaryFolderName()}`;
    this.progress.log(this.text("temporaryDirectoryCreated", { path: tempDir }));
    await apiEnsureDirs([tempDir]);
    void apiLog(`[merge] tempDir=${tempDir}`);

    let cleaned = false;
    const cleanUp = async () => {
      if (cleaned) return;
      cleaned = true;
      await this.removeTemporaryFolder(tempDir);
    };

    try {
      const frames = await this.namingFrames(withBlocks);
      this.progress.log(this.text("mergeNaming"), { status: this.text("mergeNaming") });
      const naming = await apiNamingMerge(
        this.outputRoot,
        template.mergePathFormula || "",
        template.mergeFileFormula,
        template.mergeLabelFormula || "",
        frames,
        false,
      );
      const results = Array.isArray(naming?.results) ? naming.results : [];
      this.artifacts = results.map((entry, i) => {
        const split = splitPath(entry.fullPath ?? "");
        return {
          id: `merge-file-${i + 1}`,
          directoryPath: entry.directoryPath || split.directory,
          fileName: entry.fileName || split.fileName,
          fullPath: entry.fullPath,
          status: "planned",
          pages: (entry.pages ?? []).map((page, j) => ({
            id: `merge-page-${i + 1}-${j + 1}`,
            frameIndex: page.frameIndex,
            name: page.pageName || this.text("pageName", { index: j + 1 }),
            paper: frames.find((f) => f.index === page.frameIndex)?.paper ?? "",
            status: "planned",
          })),
        };
      });
      await this.planReady();
      this.progress.frames(0, this.total);

      const baseName = (row: PublishRow) => this.documentName() || rowBaseName(row.name) || "output";
      const plotted = new Map<number, string>();
      const pageOf = (index: number) => this.artifacts.flatMap((a) => a.pages).find((p) => p.frameIndex === index)?.name;
      await this.plotFrames(
        "merge",
        (row, index) => `${tempDir}/${baseName(row)}-${index}.pdf`,
        (row, index) => pageOf(index) || row.name,
        (index, path) => (path ? plotted.set(index, path) : plotted.delete(index)),
      );

      if (this.signal.aborted) {
        cancelPlanned(this.artifacts);
        await cleanUp();
        return this.result();
      }

      await this.mergePages(results.length, naming?.totalMergeTasks, plotted);

      this.progress.log(this.text("cleaningTemporaryDirectory"), { percent: 95, dwgPercent: 95, status: this.text("cleaningTemporaryFiles") });
      await cleanUp();
      return this.finish();
    } finally {
      await cleanUp();
    }
  }

  private async mergePages(resultCount: number, totalTasks: number | undefined, plotted: Map<number, string>): Promise<void> {
    this.progress.log(this.text("mergeNaming"), { percent: 85, dwgPercent: 85, status: this.text("mergeNaming") });
    if (resultCount === 0) {
      this.progress.log(this.text("mergeNamingEmpty"));
      return;
    }
    this.progress.log(this.text("mergeNamingTasks", { count: totalTasks ?? resultCount }));
    const tasks: PdfMergeTask[] = [];
    for (const artifact of this.artifacts) {
      const sources: PdfMergeTask["sources"] = [];
      for (const page of artifact.pages) {
        const pdfPath = plotted.get(page.frameIndex);
        if (!pdfPath) {
          this.progress.log(this.text("mergeFrameMissing", { index: page.frameIndex }));
          continue;
        }
        sources.push({ pdfPath, pageName: page.name });
      }
      if (sources.length > 0) tasks.push({ outputPath: artifact.fullPath, sources });
    }
    if (tasks.length === 0) return;

    this.progress.log(this.text("mergeTasksStarted", { count: tasks.length }), { percent: 90, dwgPercent: 90, status: this.text("mergingPdf") });
    const reply = await apiPdfMergeSpecific(tasks);
    if (!reply || !Array.isArray(reply.results)) {
      for (const artifact of this.artifacts) if (artifact.status !== "failed") artifact.status = "failed";
      this.progress.log(this.text("mergeApiFailed"));
      return;
    }
    reply.results.forEach((entry, k) => {
      const task = tasks[k];
      const artifact = this.artifacts.find((a) => a.fullPath === task?.outputPath || a.fullPath === entry?.outputPath);
      if (!artifact || !entry) return;
      if (entry.success) {
        moveArtifact(artifact, entry.outputPath);
        artifact.status = "generated";
        this.openTarget = openTargetOf(this.artifacts, this.outputRoot);
        this.progress.log(this.text("mergeCompleted", { path: entry.outputPath, pages: entry.totalPages }));
      } else {
        artifact.status = "failed";
        this.progress.log(this.text("mergeFailed", { path: artifact.fullPath, detail: entry.error || this.text("unknownError") }));
      }
    });
  }

  /**
   * Removes the run's own temporary folder. Paths the plug-in reports having written
   * elsewhere are never a reason to delete their folders: below the output root they
   * may be the user's own.
   */
  private async removeTemporaryFolder(tempDir: string): Promise<void> {
    if (!isDirectChild(tempDir, this.outputRoot)) return;
    const deleted = await deletePublishTempDir(tempDir);
    this.progress.log(deleted ? this.text("temporaryDirectoryDeleted") : this.text("temporaryDirectoryCleanupFailed", { path: tempDir }));
  }
}

export type { WorkflowProgress };
