// The print-settings loader of the main window: loads preferences and the selected
// client's printers, styles and papers whenever the client, its connection or its
// document changes, and takes the user's edits of the four print defaults into the
// autosave queue. Results of an older load are dropped.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { preferencesService } from "../../plot/preferences";
import { getPaperSizes, getPrinters, getStyles } from "../../plot/requests";
import type { PaperRecord } from "../../plot/types";
import { printSettingsAutosave } from "./autosaveInstance";
import { useCadPrintResourceStore } from "./cadPrintResourceStore";
import {
  DEFAULT_PRINTER,
  DEFAULT_STYLE,
  cleanPapers,
  exactPaper,
  fetchWithRetry,
  loadPrintSettings,
  PrintResourceError,
  type LoaderField,
  type LoaderRequests,
  type ResourceKind,
} from "./printSettingsLoader";
import { usePrintPreferencesStore } from "./printPreferencesStore";
import type { AutosaveField } from "./printSettingsAutosave";

export const INITIALIZATION_TIMEOUT_MS = 20000;
export const PAPER_RELOAD_TIMEOUT_MS = 15000;

export interface PrintSettingsInitializationError {
  contextKey: string;
  kind: ResourceKind;
  empty: boolean;
  message: string;
}

export interface HydrationBaseline {
  fields: Record<LoaderField, { revision: number; dirty: boolean }>;
}

export interface PrintSettingsLoader {
  printerList: string[];
  styleList: string[];
  paperList: PaperRecord[];
  selectedPrinter: string;
  selectedStyle: string;
  selectedPaper: string;
  saveDir: string;
  loadingPrinters: boolean;
  loadingStyles: boolean;
  loadingPapers: boolean;
  initializedClientId: string | null;
  initializationError: PrintSettingsInitializationError | null;
  preferenceHydrationBaseline: HydrationBaseline | null;
  selectPrinter(name: string): void;
  selectStyle(name: string): void;
  selectPaper(name: string): void;
  setSaveDir(path: string): void;
  loadPapers(printer?: string): void;
  retryInitialization(): void;
  loadPrinters(): void;
  loadStyles(): void;
}

export interface PrintSettingsInput {
  documentReady: boolean;
  /** [client, connection identity, document identity] as JSON. */
  contextKey: string;
  /** [client, connection identity] as JSON. */
  connectionKey: string;
}

const AUTOSAVE_FIELD: Record<LoaderField, AutosaveField> = { printer: "printer", paper: "paper", style: "style", saveDir: "saveDir" };
const LOADER_FIELDS: LoaderField[] = ["printer", "paper", "style", "saveDir"];
// One empty list for every render without papers, so the returned record keeps its identity.
const NO_PAPERS: PaperRecord[] = [];

const storeValues = () => {
  const s = usePrintPreferencesStore.getState();
  return { printer: s.deviceVal, style: s.styleVal, paper: s.defaultPaperSize, saveDir: s.customOutputPath };
};

function takeBaseline(): HydrationBaseline {
  const fields = {} as HydrationBaseline["fields"];
  for (const f of LOADER_FIELDS) {
    fields[f] = { revision: printSettingsAutosave.getFieldRevision(AUTOSAVE_FIELD[f]), dirty: printSettingsAutosave.isDirty(AUTOSAVE_FIELD[f]) };
  }
  return { fields };
}

/**
 * A loaded value may replace the window's only while that field has no edit waiting:
 * clean in the baseline, clean in the queue, and no edit since the baseline was taken.
 */
export function mayAdopt(baseline: HydrationBaseline["fields"][LoaderField], queueDirty: boolean, queueRevision: number): boolean {
  return !baseline.dirty && !queueDirty && baseline.revision === queueRevision;
}

const waitFor = (ms: number, signal: AbortSignal) =>
  new Promise<void>((resolve, reject) => {
    const timer = setTimeout(resolve, ms);
    signal.addEventListener("abort", () => {
      clearTimeout(timer);
      reject(new Error("aborted"));
    });
  });

const requests: LoaderRequests = {
  getUserPrefs: (signal) => preferencesService.getUserPrefs(signal),
  getPrinters: (clientId, signal) => getPrinters(clientId, signal),
  getStyles: (clientId, signal) => getStyles(clientId, signal),
  getPaperSizes: (clientId, printer, signal) => getPaperSizes(clientId, printer, signal),
  wait: waitFor,
};

interface Loaded {
  contextKey: string;
  connectionKey: string;
  clientId: string;
  printerList: string[];
  styleList: string[];
  paperList: PaperRecord[];
  /** The printer the paper list belongs to. */
  paperPrinter: string;
}

interface Cache {
  connectionKey: string;
  printer: string;
  printers: string[];
  styles: string[];
  papers: PaperRecord[];
}

function errorOf(e: unknown, contextKey: string): PrintSettingsInitializationError {
  if (e instanceof PrintResourceError) return { contextKey, kind: e.kind, empty: e.empty, message: e.message };
  return { contextKey, kind: "papers", empty: false, message: "Could not load CAD papers" };
}

export function usePrintSettings(clientId: string, input: PrintSettingsInput): PrintSettingsLoader {
  const { documentReady, contextKey, connectionKey } = input;
  const prefs = usePrintPreferencesStore();
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [initializedFor, setInitializedFor] = useState<string | null>(null);
  const [loading, setLoading] = useState({ printers: false, styles: false, papers: false });
  const [error, setError] = useState<PrintSettingsInitializationError | null>(null);
  const [baseline, setBaseline] = useState<HydrationBaseline | null>(null);
  const [retry, setRetry] = useState(0);
  const cache = useRef<Cache | null>(null);
  const lastCompletedConnection = useRef<string | null>(null);
  const lastCompletedContext = useRef<string | null>(null);
  const paperLoad = useRef<AbortController | null>(null);
  const paperCounter = useRef(0);
  const baselineRef = useRef<HydrationBaseline | null>(null);

  const adopt = useCallback((values: { printer?: string; style?: string; paper?: string; saveDir?: string }) => {
    const base = baselineRef.current;
    const s = usePrintPreferencesStore.getState();
    const can = (f: LoaderField) =>
      !base || mayAdopt(base.fields[f], printSettingsAutosave.isDirty(AUTOSAVE_FIELD[f]), printSettingsAutosave.getFieldRevision(AUTOSAVE_FIELD[f]));
    if (values.printer !== undefined && can("printer")) s.setDeviceVal(values.printer);
    if (values.style !== undefined && can("style")) s.setStyleVal(values.style);
    if (values.paper !== undefined && can("paper")) s.setDefaultPaperSize(values.paper);
    if (values.saveDir !== undefined && can("saveDir")) s.setCustomOutputPath(values.saveDir);
  }, []);

  useEffect(() => {
    setInitializedFor(null);
    setError(null);
    const base = takeBaseline();
    baselineRef.current = base;
    setBaseline(base);
    // A paper reload still running belongs to the state this load replaces: it ends unheard,
    // or its abort would be reported as this drawing's failure to load papers.
    paperCounter.current += 1;
    paperLoad.current?.abort();
    if (!clientId || !documentReady) {
      setLoaded(null);
      setLoading({ printers: false, styles: false, papers: false });
      return;
    }
    const c = cache.current;
    if (c && c.connectionKey === connectionKey && c.printer === usePrintPreferencesStore.getState().deviceVal) {
      setLoaded({ contextKey, connectionKey, clientId, printerList: c.printers, styleList: c.styles, paperList: c.papers, paperPrinter: c.printer });
      setLoading({ printers: false, styles: false, papers: false });
      lastCompletedContext.current = contextKey;
      setInitializedFor(clientId);
      return;
    }
    cache.current = null;
    setLoaded(null);
    setLoading({ printers: true, styles: true, papers: true });
    let cancelled = false;
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), INITIALIZATION_TIMEOUT_MS);
    const pendingEdit = (f: LoaderField) => base.fields[f].dirty || printSettingsAutosave.isDirty(AUTOSAVE_FIELD[f]);
    loadPrintSettings(
      { clientId, store: storeValues, pendingEdit, sameConnection: lastCompletedConnection.current === connectionKey },
      requests,
      controller.signal,
    )
      .then((result) => {
        if (cancelled) return;
        adopt({ printer: result.printer, style: result.style, paper: result.paper, saveDir: result.saveDir });
        // The stored output mode applies unless the user changed it and it is not saved yet.
        if (result.outputMode && !printSettingsAutosave.isDirty("outputMode")) usePrintPreferencesStore.getState().setOutputMode(result.outputMode);
        useCadPrintResourceStore.getState().hydrateCadData({
          printerList: result.printerList,
          styleList: result.styleList,
          paperList: result.paperList,
        });
        cache.current = { connectionKey, printer: result.printer, printers: result.printerList, styles: result.styleList, papers: result.paperList };
        lastCompletedConnection.current = connectionKey;
        lastCompletedContext.current = contextKey;
        setLoaded({ contextKey, connectionKey, clientId, printerList: result.printerList, styleList: result.styleList, paperList: result.paperList, paperPrinter: result.printer });
        setInitializedFor(clientId);
      })
      .catch((e: unknown) => {
        // A newer load took over: drop this one silently. The time limit counts as a failure.
        if (cancelled) return;
        console.warn("[usePrintSettings] initialisation failed", e);
        setError(errorOf(e, contextKey));
      })
      .finally(() => {
        clearTimeout(timer);
        if (!cancelled) setLoading({ printers: false, styles: false, papers: false });
      });
    return () => {
      cancelled = true;
      clearTimeout(timer);
      controller.abort();
    };
  }, [clientId, documentReady, contextKey, connectionKey, retry, adopt]);

  const reloadPapers = useCallback(
    (printer: string) => {
      if (!clientId || !documentReady) return;
      paperLoad.current?.abort();
      const controller = new AbortController();
      paperLoad.current = controller;
      const n = ++paperCounter.current;
      const timer = setTimeout(() => controller.abort(), PAPER_RELOAD_TIMEOUT_MS);
      cache.current = null;
      setInitializedFor(null);
      setError(null);
      setLoading((l) => ({ ...l, papers: true }));
      setLoaded((l) => (l ? { ...l, paperList: [], paperPrinter: printer } : l));
      const startedContext = contextKey;
      fetchWithRetry("papers", () => requests.getPaperSizes(clientId, printer, controller.signal), cleanPapers, requests, controller.signal)
        .then((papers) => {
          if (n !== paperCounter.current) return;
          const paper = exactPaper(papers, usePrintPreferencesStore.getState().defaultPaperSize);
          adopt({ paper });
          useCadPrintResourceStore.getState().hydrateCadData({ paperList: papers });
          if (lastCompletedContext.current === startedContext && lastCompletedConnection.current === connectionKey) {
            setLoaded((l) => (l ? { ...l, paperList: papers, paperPrinter: printer } : l));
            const l = cache.current;
            cache.current = { connectionKey, printer, printers: l?.printers ?? loaded?.printerList ?? [], styles: l?.styles ?? loaded?.styleList ?? [], papers };
            setInitializedFor(clientId);
          } else {
            setRetry((r) => r + 1);
          }
        })
        .catch((e: unknown) => {
          if (n !== paperCounter.current) return;
          setError(errorOf(e instanceof PrintResourceError ? e : new PrintResourceError("papers", false), contextKey));
        })
        .finally(() => {
          clearTimeout(timer);
          if (n === paperCounter.current) setLoading((l) => ({ ...l, papers: false }));
        });
    },
    [clientId, documentReady, contextKey, connectionKey, adopt, loaded],
  );

  const selectPrinter = useCallback(
    (name: string) => {
      usePrintPreferencesStore.getState().setDeviceVal(name);
      printSettingsAutosave.enqueuePrepared("printer-paper", async () => ({
        printer: name,
        paper: usePrintPreferencesStore.getState().defaultPaperSize,
      }));
      reloadPapers(name);
    },
    [reloadPapers],
  );
  const selectStyle = useCallback((name: string) => {
    usePrintPreferencesStore.getState().setStyleVal(name);
    printSettingsAutosave.enqueue({ style: name });
  }, []);
  const selectPaper = useCallback((name: string) => {
    usePrintPreferencesStore.getState().setDefaultPaperSize(name);
    printSettingsAutosave.enqueue({ paper: name });
  }, []);
  const setSaveDir = useCallback((path: string) => {
    usePrintPreferencesStore.getState().setCustomOutputPath(path);
    printSettingsAutosave.enqueue({ saveDir: path }, 400);
  }, []);
  const retryInitialization = useCallback(() => setRetry((r) => r + 1), []);
  const loadPapers = useCallback((printer?: string) => reloadPapers(printer ?? usePrintPreferencesStore.getState().deviceVal), [reloadPapers]);

  const selectedPrinter = prefs.deviceVal || DEFAULT_PRINTER;
  // A printer chosen elsewhere (the settings page saves its own pick) still gets this
  // loader's papers: until it has them, print settings are not ready for any page.
  const paperPrinter = loaded?.paperPrinter;
  useEffect(() => {
    if (paperPrinter !== undefined && paperPrinter !== selectedPrinter) reloadPapers(selectedPrinter);
  }, [paperPrinter, selectedPrinter, reloadPapers]);
  const listValid =
    documentReady && !!loaded && loaded.contextKey === contextKey && loaded.connectionKey === connectionKey && loaded.paperPrinter === selectedPrinter;
  const paperList = listValid ? loaded!.paperList : NO_PAPERS;
  const initializedClientId = listValid && paperList.length > 0 && initializedFor === clientId ? clientId : null;
  const initializationError = documentReady && error && error.contextKey === contextKey ? error : null;

  return useMemo(
    () => ({
      printerList: loaded && documentReady ? loaded.printerList : [],
      styleList: loaded && documentReady ? loaded.styleList : [],
      paperList,
      selectedPrinter,
      selectedStyle: prefs.styleVal || DEFAULT_STYLE,
      selectedPaper: prefs.defaultPaperSize,
      saveDir: prefs.customOutputPath,
      loadingPrinters: loading.printers,
      loadingStyles: loading.styles,
      loadingPapers: loading.papers,
      initializedClientId,
      initializationError,
      preferenceHydrationBaseline: baseline,
      selectPrinter,
      selectStyle,
      selectPaper,
      setSaveDir,
      loadPapers,
      retryInitialization,
      loadPrinters: retryInitialization,
      loadStyles: retryInitialization,
    }),
    [loaded, documentReady, paperList, selectedPrinter, prefs.styleVal, prefs.defaultPaperSize, prefs.customOutputPath, loading,
      initializedClientId, initializationError, baseline, selectPrinter, selectStyle, selectPaper, setSaveDir, loadPapers, retryInitialization],
  );
}
