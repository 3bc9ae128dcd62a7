// Recognises the frames of the selected client's drawing and matches them to papers.
// Each request supersedes the earlier ones: only the newest may change the rows, clear
// the loading flag or report a failure.
import { waitForNextFrameAtMost } from "../../frame/lib/frames";
import {
  analyzeFrames,
  extractFrames,
  extractPaperFrames,
  getCurrentSpace,
  getLayouts,
  matchPapers,
  switchSpace,
} from "../../plot/requests";
import type { AnalyzedFrame, PaperMatch, PaperRecord } from "../../plot/types";
import {
  buildRecognizedSheets,
  withHandPaper,
  type RecognitionSpace,
  type RecognizedSheet,
  type SheetStatus,
} from "./recognizedSheet";

export interface RecognitionInput {
  clientId: string;
  paperList: readonly PaperRecord[];
  baseName: string;
  printerName: string;
}

export interface RecognitionState {
  sheets: RecognizedSheet[];
  loading: boolean;
  recognitionRevision: number;
  sourceDwgPath: string;
  sourceBaseName: string;
}

export interface RecognitionResult {
  dwgPath: string;
  baseName: string;
  space: RecognitionSpace;
  frames: AnalyzedFrame[];
  matches: PaperMatch[];
  sheets: RecognizedSheet[];
  recognitionRevision: number;
}

/** The longest a request waits for the cleared list to paint. */
const PAINT_WAIT_MS = 32;

/** Thrown inside a request once a newer one (or a clear) has taken over. */
class Superseded extends Error {}

const isNothing = (text: string) => {
  const trimmed = text.trim();
  return trimmed === "" || trimmed === "None";
};

export const initialRecognitionState: RecognitionState = {
  sheets: [],
  loading: false,
  recognitionRevision: 0,
  sourceDwgPath: "",
  sourceBaseName: "",
};

export class FrameRecognizer {
  private state: RecognitionState = initialRecognitionState;
  private readonly listeners = new Set<() => void>();
  private requestCounter = 0;
  private revisionCounter = 0;
  private token: AbortController | null = null;
  /** Settles once a layout walk has switched the drawing back to Model; the next request waits for it. */
  private backToModel: Promise<void> | null = null;

  constructor(private readonly input: () => RecognitionInput) {}

  getState = (): RecognitionState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private update(change: Partial<RecognitionState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of this.listeners) listener();
  }

  private editRows(edit: (rows: RecognizedSheet[]) => RecognizedSheet[]): void {
    const next = edit(this.state.sheets);
    if (next !== this.state.sheets) this.update({ sheets: next });
  }

  refresh = async (space: RecognitionSpace, source: { dwgPath?: string; baseName?: string } = {}): Promise<RecognitionResult | null> => {
    const { clientId, paperList, baseName: hookBaseName, printerName } = this.input();
    if (!clientId) return null;
    const request = ++this.requestCounter;
    const walkEnding = this.backToModel;
    this.token?.abort();
    const token = new AbortController();
    this.token = token;
    this.update({ loading: true, sheets: [] });
    const signal = token.signal;
    const current = () => request === this.requestCounter && !signal.aborted;
    const step = <T>(value: T): T => {
      if (!current()) throw new Superseded();
      return value;
    };

    try {
      // Let the cleared list paint before the CAD work starts, but not for longer than a
      // couple of frames: a window just shown may hold its frames back for a second.
      await waitForNextFrameAtMost(PAINT_WAIT_MS);
      // An overtaken layout walk first puts the drawing back in Model, or its switch would
      // land in the middle of this request's own CAD work.
      if (walkEnding) await walkEnding;
      step(null);
      const frames = await this.framesOf(clientId, space, signal, step);
      step(null);
      let matches: PaperMatch[] = [];
      if (paperList.length > 0 && frames.length > 0) {
        const papers = paperList.map(({ canonicalName, localeName, width, height }) => ({ canonicalName, localeName, width, height }));
        matches = await matchPapers(papers, frames, printerName, signal).catch((e: unknown) => {
          if (!current()) throw new Superseded();
          console.warn("[useFrameExtraction] paper matching failed", e);
          return [];
        });
        step(null);
      }
      const baseName = source.baseName || hookBaseName;
      const sheets = buildRecognizedSheets(frames, matches, baseName, space);
      const recognitionRevision = ++this.revisionCounter;
      const dwgPath = source.dwgPath ?? "";
      this.update({ sheets, recognitionRevision, sourceDwgPath: dwgPath, sourceBaseName: baseName, loading: false });
      return { dwgPath, baseName, space, frames, matches, sheets, recognitionRevision };
    } catch (e) {
      if (!current() || e instanceof Superseded) return null;
      console.error("[useFrameExtraction] recognition failed", e);
      this.update({ loading: false });
      throw e;
    }
  };

  private async framesOf(
    clientId: string,
    space: RecognitionSpace,
    signal: AbortSignal,
    step: <T>(value: T) => T,
  ): Promise<AnalyzedFrame[]> {
    if (space === "current") {
      const name = step(await getCurrentSpace(clientId, signal)).trim();
      if (name === "" || name.toUpperCase() === "MODEL") return this.modelFrames(clientId, signal, step);
      return this.layoutFrames(clientId, name, signal, step);
    }
    if (space === "model") return this.modelFrames(clientId, signal, step);
    const layouts = step(await getLayouts(clientId, signal));
    let ended!: () => void;
    const walk = new Promise<void>((resolve) => (ended = resolve));
    this.backToModel = walk;
    const frames: AnalyzedFrame[] = [];
    try {
      for (const layout of Array.isArray(layouts) ? layouts : []) {
        if (signal.aborted) break;
        frames.push(...(await this.layoutFrames(clientId, String(layout), signal, step)));
      }
    } finally {
      // Overtaken or not, the walk leaves the drawing in Model as a finished one does; the
      // switch goes without the request's signal, which a newer request may have aborted.
      await switchSpace(clientId, "Model").catch(() => undefined);
      ended();
      if (this.backToModel === walk) this.backToModel = null;
    }
    return frames;
  }

  private async modelFrames(clientId: string, signal: AbortSignal, step: <T>(value: T) => T): Promise<AnalyzedFrame[]> {
    const text = step(await extractFrames(clientId, signal));
    if (isNothing(text)) return [];
    const frames = step(await analyzeFrames(text, signal));
    return frames.map((frame) => (frame.layout ? frame : { ...frame, layout: "Model" }));
  }

  /** The frames of one paper layout; a failure there drops only that layout. */
  private async layoutFrames(
    clientId: string,
    layout: string,
    signal: AbortSignal,
    step: <T>(value: T) => T,
  ): Promise<AnalyzedFrame[]> {
    try {
      step(await switchSpace(clientId, layout, signal));
      const text = step(await extractPaperFrames(clientId, signal));
      if (isNothing(text)) return [];
      const frames = step(await analyzeFrames(text, signal));
      return frames.map((frame) => ({ ...frame, layout }));
    } catch (e) {
      if (e instanceof Superseded) throw e;
      console.warn(`[useFrameExtraction] layout ${layout} skipped`, e);
      return [];
    }
  }

  onRowsPaperChange = (ids: readonly string[], paperName: string): void => {
    this.editRows((rows) => withHandPaper(rows, ids, paperName, this.input().paperList));
  };

  toggleSelectAll = (selected: boolean): void => {
    this.editRows((rows) => rows.map((row) => (row.selected === selected ? row : { ...row, selected })));
  };

  toggleSelectRow = (id: string): void => {
    this.editRows((rows) => rows.map((row) => (row.id === id ? { ...row, selected: !row.selected } : row)));
  };

  selectOnlySheet = (id: string): void => {
    this.editRows((rows) => rows.map((row) => (row.selected === (row.id === id) ? row : { ...row, selected: row.id === id })));
  };

  setSheetStatus = (id: string, status: SheetStatus): void => {
    this.setSheetStatuses(new Map([[id, status]]));
  };

  /** Many rows' statuses in one change of the rows: the rows not named keep their objects. */
  setSheetStatuses = (changes: ReadonlyMap<string, SheetStatus>): void => {
    this.editRows((rows) => {
      let next: RecognizedSheet[] | null = null;
      rows.forEach((row, at) => {
        const status = changes.get(row.id);
        if (status === undefined || row.status === status) return;
        next ??= rows.slice();
        next[at] = { ...row, status };
      });
      return next ?? rows;
    });
  };

  setSheetNames = (namesByIndex: Readonly<Record<number, string>>, revision?: number): void => {
    if (revision !== undefined && revision !== this.state.recognitionRevision) return;
    this.editRows((rows) => {
      let changed = false;
      const next = rows.map((row) => {
        const name = namesByIndex[Number.parseInt(row.seq, 10)];
        if (name === undefined || name === row.name) return row;
        changed = true;
        return { ...row, name };
      });
      return changed ? next : rows;
    });
  };

  /** Drops any request in flight (its result is then ignored) and empties the rows. */
  clear = (): void => {
    this.requestCounter += 1;
    this.token?.abort();
    this.token = null;
    this.update({ sheets: [], sourceDwgPath: "", sourceBaseName: "", loading: false });
  };
}
