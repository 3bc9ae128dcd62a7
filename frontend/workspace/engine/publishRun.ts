// One run of the print engine: name the frames through the Plot service, plot each one to
// a PDF, and in merge mode join the pages into the named files and remove the temporary
// folder. Frames are plotted strictly one after another.
import { normalizeLocale } from "../../frame/messages/locale";
import { apiEnsureDirs, apiLog } from "../../plot/requests";
import { cancelPlanned, cloneArtifacts, moveArtifact, openTargetOf, withoutPdfExtension } from "./artifacts";
import { FramePlotter } from "./framePlotter";
import { mergePlottedPages } from "./mergePages";
import { buildNamingFrames, frameIndexOf, rowBaseName } from "./namingFrames";
import { displayDrawingName } from "./paths";
import { mergeArtifacts, singleArtifacts } from "./plannedArtifacts";
import type { ProgressRecord } from "./progressRecord";
import { mergeNames, modeUsesBlocks, runSetupOf, singleNames, singleOutputPath } from "./runNaming";
import { runTextOf, type RunText } from "./runText";
import { removeTemporaryFolder, temporaryFolderName } from "./temporaryFolder";
import { claimOutputPaths } from "./uniquePaths";
import type {
  MergeTemplate,
  NamingFrame,
  PublishArtifact,
  PublishEngineParams,
  PublishRunResult,
  PublishStart,
  SingleTemplate,
} from "./types";

export class PublishRun {
  private readonly text: RunText;
  private readonly displayName: string;
  private readonly outputRoot: string;
  private readonly style: string;
  private readonly baseName: string;
  private readonly plotter: FramePlotter;
  private artifacts: PublishArtifact[] = [];
  private singleByFrame = new Map<number, PublishArtifact>();
  private openTarget = "";
  private openTargetMoved = false;

  constructor(
    private readonly params: PublishEngineParams,
    private readonly start: PublishStart,
    private readonly cancelled: () => boolean,
    private readonly progress: ProgressRecord,
  ) {
    this.text = runTextOf(params.locale);
    const setup = runSetupOf(params, start.overrides);
    this.displayName = displayDrawingName(start.sourceDwgPath, setup.documentName);
    this.outputRoot = setup.outputRoot;
    this.style = setup.style;
    this.baseName = setup.documentName;
    this.plotter = new FramePlotter({
      clientId: params.clientId,
      printer: params.printer,
      style: this.style,
      locale: normalizeLocale(params.locale),
      displayName: this.displayName,
      sourceDwgPath: start.sourceDwgPath,
      rows: start.rows,
      papers: start.paperList,
      overridePaper: this.overridePaper,
      fallbackPaper: start.overrides?.fallbackPaper,
      progress,
      text: this.text,
      claims: start.overrides?.outputClaims,
      onSheetStatus: start.onSheetStatus,
      cancelled,
    });
  }

  private get overridePaper() {
    return this.start.overrides?.effectivePaper;
  }

  private get total() {
    return this.start.rows.length;
  }

  private get claims() {
    return this.start.overrides?.outputClaims;
  }

  private namingFrames(withBlocks: boolean): Promise<NamingFrame[]> {
    return buildNamingFrames(this.start.rows, {
      clientId: this.params.clientId,
      papers: this.start.paperList,
      documentName: this.baseName,
      sourceDwgPath: this.start.sourceDwgPath,
      style: this.style,
      overridePaper: this.overridePaper,
      fallbackPaper: this.start.overrides?.fallbackPaper,
      withBlocks,
      cancelled: this.cancelled,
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
    if (this.openTargetMoved) {
      this.openTarget = openTargetOf(this.artifacts, this.outputRoot);
      this.openTargetMoved = false;
    }
    const { successes, failures, sheetNames, interruption } = this.plotter;
    return {
      successCount: successes,
      failCount: failures,
      totalCount: this.total,
      sheetNames: [...sheetNames],
      cancelled: this.cancelled(),
      artifacts: cloneArtifacts(this.artifacts),
      outputRoot: this.outputRoot,
      openTarget: this.openTarget,
      ...(interruption ? { interruption } : {}),
    };
  }

  private finish(): PublishRunResult {
    this.progress.set({
      percent: 100,
      dwgPercent: 100,
      frameIndex: this.total,
      frameTotal: this.total,
      status: this.text("completed", { success: this.plotter.successes, failed: this.plotter.failures }),
      activeItem: null,
    });
    return this.result();
  }

  /** The plug-in wrote a single page elsewhere than planned: its file follows it. */
  private moveSingle(index: number, path: string): void {
    const artifact = this.singleByFrame.get(index);
    if (!artifact) return;
    moveArtifact(artifact, path);
    for (const page of artifact.pages) page.name = withoutPdfExtension(artifact.fileName);
    // Worked out again once, for the result: per frame it read every artifact, quadratic in a long run.
    this.openTargetMoved = true;
  }

  async runSingle(template: SingleTemplate | undefined): Promise<PublishRunResult> {
    const withBlocks = modeUsesBlocks({ kind: "single", template });
    void apiLog(
      `[single] start sheets=${this.total} tpl=${!!template} style=${this.style} paper=${this.overridePaper || "(per-sheet)"} blockRef=${withBlocks}`,
    );
    this.begin("singleStarted");
    const frames = await this.namingFrames(withBlocks);

    let named = new Map<number, string>();
    if (template?.singleFileFormula) {
      this.progress.log(this.text("singleNaming"));
      const reply = await singleNames(this.outputRoot, template, frames);
      if (reply) {
        named = reply;
        this.progress.log(this.text("namingPaths", { count: reply.size }));
      } else {
        this.progress.log(this.text("namingFailed"));
      }
    } else {
      this.progress.log(this.text("namingSkipped"));
    }

    const rows = this.start.rows;
    const indexes = rows.map((row, position) => frameIndexOf(row, position));
    const unique = claimOutputPaths(
      rows.map((row, position) => singleOutputPath(named, this.outputRoot, row, indexes[position]!)),
      this.claims,
    );
    // Every frame's path, planned once: the artifacts and the plots both take it from here.
    const planned = new Map(indexes.map((index, position) => [index, unique[position]!]));
    this.artifacts = singleArtifacts(rows, indexes, planned, frames, this.text);
    // One file per frame, looked up twice per frame while plotting: by index, not by a scan.
    this.singleByFrame = new Map(this.artifacts.flatMap((a) => a.pages.map((page) => [page.frameIndex, a] as const)));
    await this.planReady();

    const created = await apiEnsureDirs(this.artifacts.map((a) => a.fullPath));
    if (created) this.progress.log(this.text("directoriesCreated", { count: String(created.created) }));
    this.progress.frames(0, this.total);

    const pageNameOf = (index: number) => this.singleByFrame.get(index)?.pages[0]?.name ?? "";
    await this.plotter.plot(this.artifacts, {
      target: (_row, index) => planned.get(index)!,
      pageName: (row, index) => pageNameOf(index) || row.name,
      written: () => undefined,
      reported: (index, path) => this.moveSingle(index, path),
    });

    if (this.cancelled()) {
      cancelPlanned(this.artifacts);
      return this.result();
    }
    return this.finish();
  }

  async runMerge(template: MergeTemplate): Promise<PublishRunResult> {
    const withBlocks = modeUsesBlocks({ kind: "merge", template });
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
      const deleted = await removeTemporaryFolder(tempDir, this.outputRoot);
      if (deleted === null) return;
      this.progress.log(deleted ? this.text("temporaryDirectoryDeleted") : this.text("temporaryDirectoryCleanupFailed", { path: tempDir }));
    };

    try {
      const frames = await this.namingFrames(withBlocks);
      this.progress.log(this.text("mergeNaming"), { status: this.text("mergeNaming") });
      const naming = await mergeNames(this.outputRoot, template, frames);
      const results = Array.isArray(naming?.results) ? naming.results : [];
      const mergedPaths = claimOutputPaths(
        results.map((entry) => entry.fullPath ?? ""),
        this.claims,
      );
      this.artifacts = mergeArtifacts(results, mergedPaths, frames, this.text);
      await this.planReady();
      this.progress.frames(0, this.total);

      const baseName = (row: PublishStart["rows"][number]) => this.baseName || rowBaseName(row.name) || "output";
      const plotted = new Map<number, string>();
      // The planned page names stay as they are while the frames plot: looked up once, not per frame.
      const pageNames = new Map<number, string>();
      for (const page of this.artifacts.flatMap((a) => a.pages)) if (!pageNames.has(page.frameIndex)) pageNames.set(page.frameIndex, page.name);
      await this.plotter.plot(this.artifacts, {
        target: (row, index) => `${tempDir}/${baseName(row)}-${index}.pdf`,
        pageName: (row, index) => pageNames.get(index) || row.name,
        written: (index, path) => (path ? plotted.set(index, path) : plotted.delete(index)),
      });

      if (this.cancelled()) {
        cancelPlanned(this.artifacts);
        await cleanUp();
        return this.result();
      }

      await mergePlottedPages({ artifacts: this.artifacts, plotted, claims: this.claims, progress: this.progress, text: this.text }, results.length, naming?.totalMergeTasks);
      this.openTarget = openTargetOf(this.artifacts, this.outputRoot);

      this.progress.log(this.text("cleaningTemporaryDirectory"), { percent: 95, dwgPercent: 95, status: this.text("cleaningTemporaryFiles") });
      await cleanUp();
      return this.finish();
    } finally {
      await cleanUp();
    }
  }
}
