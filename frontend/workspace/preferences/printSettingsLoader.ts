// Brings the stored print preferences and the CAD client's print resources together in a
// fixed order: preferences, printers, styles (asked for at once), then the papers of the
// chosen printer. Where the user has an edit still waiting to be saved, the edited value
// wins over the stored one. No React; requests, waiting and the edit state are passed in.
import type { PaperRecord } from "../../plot/types";
import type { UserPrefs } from "../../plot/preferences";

export const DEFAULT_PRINTER = "DWG To PDF.pc3";
export const DEFAULT_STYLE = "monochrome.ctb";

export type ResourceKind = "printers" | "styles" | "papers";

/** A failure of the loader, named by the resource that could not be loaded. */
export class PrintResourceError extends Error {
  constructor(
    readonly kind: ResourceKind,
    readonly empty: boolean,
  ) {
    super(empty ? `No usable CAD ${kind} were returned` : `Could not load CAD ${kind}`);
    this.name = "PrintResourceError";
  }
}

export class LoaderAborted extends Error {
  constructor() {
    super("The print settings load was cancelled.");
    this.name = "AbortError";
  }
}

export interface LoaderRequests {
  getUserPrefs(signal: AbortSignal): Promise<Partial<UserPrefs>>;
  getPrinters(clientId: string, signal: AbortSignal): Promise<unknown>;
  getStyles(clientId: string, signal: AbortSignal): Promise<unknown>;
  getPaperSizes(clientId: string, printer: string, signal: AbortSignal): Promise<unknown>;
  /** Resolves after the time, rejects when the signal aborts. */
  wait(ms: number, signal: AbortSignal): Promise<void>;
}

export const RETRY_WAIT_MS = 600;

/** The window's current values of the four fields. */
export interface StoreValues {
  printer: string;
  style: string;
  paper: string;
  saveDir: string;
}

export type LoaderField = keyof StoreValues;

export interface LoadedPrintSettings {
  /** The stored output mode, when it is one. */
  outputMode?: "single" | "merge";
  printerList: string[];
  styleList: string[];
  paperList: PaperRecord[];
  printer: string;
  style: string;
  paper: string;
  saveDir: string;
}

function throwIfAborted(signal: AbortSignal): void {
  if (signal.aborted) throw new LoaderAborted();
}

/** At most two attempts; the second failure names the resource. */
export async function fetchWithRetry<T>(
  kind: ResourceKind,
  attempt: () => Promise<unknown>,
  clean: (list: unknown[]) => T[],
  requests: Pick<LoaderRequests, "wait">,
  signal: AbortSignal,
  acceptEmpty = false,
): Promise<T[]> {
  let empty = false;
  for (let i = 0; i < 2; i += 1) {
    throwIfAborted(signal);
    if (i > 0) {
      await requests.wait(RETRY_WAIT_MS, signal).catch(() => {
        throw new LoaderAborted();
      });
    }
    try {
      const reply = await attempt();
      throwIfAborted(signal);
      if (Array.isArray(reply)) {
        const list = clean(reply);
        if (list.length > 0 || acceptEmpty) return list;
        empty = true;
        continue;
      }
      empty = false;
    } catch (e) {
      if (signal.aborted) throw new LoaderAborted();
      empty = false;
      void e;
    }
  }
  throw new PrintResourceError(kind, empty);
}

const lastComponent = (path: string) => path.split(/[\\/]/).pop() ?? path;

export const cleanPrinters = (list: unknown[]) =>
  list.filter((p): p is string => typeof p === "string" && p.trim() !== "" && p.trim().toLowerCase() !== "none");

export const cleanStyles = (list: unknown[]) =>
  list.filter((s): s is string => typeof s === "string" && s.trim() !== "").map(lastComponent);

const isPaper = (p: unknown): p is PaperRecord =>
  !!p && typeof p === "object" && typeof (p as PaperRecord).canonicalName === "string";

export const cleanPapers = (list: unknown[]) => list.filter(isPaper);

/** The printer when nothing edited it: the preferred one (any case), "DWG To PDF.pc3", the first PDF device, the first. */
export function choosePrinter(list: readonly string[], preferred: string): string {
  if (list.length === 0) return DEFAULT_PRINTER;
  const lower = (s: string) => s.toLowerCase();
  return (
    (preferred && list.find((p) => lower(p) === lower(preferred))) ||
    list.find((p) => lower(p) === lower(DEFAULT_PRINTER)) ||
    list.find((p) => lower(p).includes("pdf")) ||
    list[0]!
  );
}

export function chooseStyle(list: readonly string[], preferred: string): string {
  const wanted = lastComponent(preferred ?? "").toLowerCase();
  return (
    (wanted && list.find((s) => s.toLowerCase() === wanted)) ||
    list.find((s) => s === DEFAULT_STYLE) ||
    list[0] ||
    DEFAULT_STYLE
  );
}

const names = (p: PaperRecord) => [p.canonicalName, p.localeName];

/** A stored paper: exact, then without case, then contained in a name without case; else the first entry. */
export function choosePaper(list: readonly PaperRecord[], preferred: string): string {
  const first = list[0]?.canonicalName ?? "";
  if (!preferred) return first;
  const want = preferred.toLowerCase();
  const found =
    list.find((p) => names(p).includes(preferred)) ??
    list.find((p) => names(p).some((n) => n.toLowerCase() === want)) ??
    list.find((p) => names(p).some((n) => n.toLowerCase().includes(want)));
  return found?.canonicalName ?? first;
}

/** An edited paper: the entry that names it exactly, else the first entry, else the name itself. */
export function exactPaper(list: readonly PaperRecord[], name: string): string {
  return list.find((p) => names(p).includes(name))?.canonicalName ?? list[0]?.canonicalName ?? name;
}

export interface LoadInput {
  clientId: string;
  store: () => StoreValues;
  /** A field the user edited and that is not saved yet. */
  pendingEdit: (field: LoaderField) => boolean;
  /** The connection is the one the last completed load was made on. */
  sameConnection: boolean;
}

export async function loadPrintSettings(input: LoadInput, requests: LoaderRequests, signal: AbortSignal): Promise<LoadedPrintSettings> {
  const { clientId } = input;
  // The preferences, printers and styles do not depend on each other: they are asked for
  // together, and taken in that order, so a failure is still the first one's.
  const prefsLoad = requests.getUserPrefs(signal).then(
    (stored) => stored ?? {},
    // Without stored preferences the defaults apply.
    (): Partial<UserPrefs> => ({}),
  );
  const printersLoad = fetchWithRetry("printers", () => requests.getPrinters(clientId, signal), cleanPrinters, requests, signal);
  const stylesLoad = fetchWithRetry("styles", () => requests.getStyles(clientId, signal), cleanStyles, requests, signal, true);
  // A failure taken after an earlier one is not left unhandled.
  stylesLoad.catch(() => undefined);
  printersLoad.catch(() => undefined);

  const prefs = await prefsLoad;
  throwIfAborted(signal);
  const printerList = await printersLoad;
  const styleList = await stylesLoad;

  const storeWins = (field: LoaderField) => input.sameConnection || input.pendingEdit(field);
  const store = input.store();
  const preferred: StoreValues = {
    printer: storeWins("printer") ? store.printer : (prefs.printer ?? ""),
    paper: storeWins("paper") ? store.paper : (prefs.paper ?? ""),
    style: storeWins("style") ? store.style : (prefs.style ?? ""),
    saveDir: storeWins("saveDir") ? store.saveDir : (prefs.saveDir ?? ""),
  };

  let printer = storeWins("printer") && store.printer ? store.printer : choosePrinter(printerList, preferred.printer);
  const style = storeWins("style") && store.style ? store.style : chooseStyle(styleList, preferred.style);
  const papersOf = (name: string) =>
    fetchWithRetry("papers", () => requests.getPaperSizes(clientId, name, signal), cleanPapers, requests, signal);
  let paperList = await papersOf(printer);
  let paper = choosePaper(paperList, preferred.paper);

  // An edit of the printer made while loading wins: load the papers of the edited printer.
  for (;;) {
    const edited = input.store().printer;
    if (!input.pendingEdit("printer") || !edited || edited === printer) break;
    printer = edited;
    paperList = await papersOf(printer);
  }
  const now = input.store();
  if (input.pendingEdit("printer") || input.pendingEdit("paper")) {
    paper = exactPaper(paperList, input.pendingEdit("paper") ? now.paper : preferred.paper);
  }
  const storedMode = prefs.outputMode === "merge" || prefs.outputMode === "single" ? prefs.outputMode : undefined;
  return {
    outputMode: storedMode,
    printerList,
    styleList,
    paperList,
    printer,
    style: input.pendingEdit("style") ? now.style : style,
    paper,
    saveDir: input.pendingEdit("saveDir") ? now.saveDir : preferred.saveDir,
  };
}
