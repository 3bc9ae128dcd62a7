import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { errorText } from "../../../frame/lib/errorText";
import { localeFromShortCode } from "../../../frame/messages/locale";
import { translate } from "../../../frame/messages/translate";
import { useStateRecord, type StateRecord } from "../../../frame/lib/stateRecord";
import { ensurePlotOrigin } from "../../../plot/origin";
import { fixMissingFonts, getDwgPath } from "../../../plot/requests";
import {
  filterSheets,
  fileNameOf,
  paperChangeText,
  planRecognitionVisit,
  type RecognitionVisit,
} from "../../currentDocument/currentDocumentRules";
import { cdText } from "../../currentDocument/texts";
import type { RecognizedSheet } from "../../recognition/recognizedSheet";
import { drawingBaseName, type EnginesSlice } from "./enginesSlice";
import type { ClientSlice } from "./clientSlice";
import { useLatest } from "../useLatest";

/** A recognised frame row of the current-document page. */
export type SheetRow = RecognizedSheet;

export type SpaceFilter = "all" | "model" | "paper" | "current";

export interface VisibleColumns {
  frameSize: boolean;
  ratio: boolean;
  paper: boolean;
  space: boolean;
  status: boolean;
}

/** The open document differs from the one the rows were recognised from. */
export interface DocumentMismatch {
  extractedName: string;
  activeName: string;
}

export type RefreshMode = "model" | "paper" | "current";

type Update<T> = T | ((current: T) => T);

interface CurrentDocumentFields {
  dwgTitle: string;
  dwgPath: string;
  spaceFilter: SpaceFilter;
  visibleColumns: VisibleColumns;
  showColumnCustomizer: boolean;
  isRefreshing: boolean;
  isTableLoading: boolean;
  isBannerDismissed: boolean;
  documentMismatch: DocumentMismatch | null;
  activeRowFormatSelect: string | null;
}

export type CurrentDocumentSlice = StateRecord<CurrentDocumentFields> & {
  sheets: SheetRow[];
  setSheets(update: Update<SheetRow[]>): void;
  filteredSheets: SheetRow[];
  filteredSelectedCount: number;
  batchColumnsCount: number;
  hasUnmatchedSheets: boolean;
  bannerTitle: string;
  bannerDetails: string;
  bannerBtnText: string;
  closeDocumentMismatch(): void;
  refreshDocumentAfterMismatch(): void;
  handleRefreshDwg(mode?: RefreshMode): Promise<void>;
  onRowPaperChange(id: string, paper: string): void;
  onRowsPaperChange(ids: string[], paper: string): void;
  selectOnlySheet(id: string): void;
  handleToggleFormatSelect(id: string): void;
  handleFormatChange(id: string, paper: string): void;
};

/** What the slice needs beyond its own state; `sortOrder` and `cancelRecognition` belong to the window. */
export interface CurrentDocumentSliceInput {
  client: ClientSlice;
  engines: EnginesSlice;
  lang: string;
  triggerToast(type: string, message: string): void;
  hideResultsToast(): void;
  sortOrder: string[];
  clearSort(): void;
  activeTab: string;
  printMode: string;
  /** Raised when the shell shows the hidden window again for this client's current-document page. */
  reopenCounter: number;
  /** A publish of any page runs. */
  publishing?: boolean;
}

export function initialCurrentDocumentFields(): CurrentDocumentFields {
  return {
    dwgTitle: "",
    dwgPath: "",
    spaceFilter: "model",
    visibleColumns: { frameSize: true, ratio: true, paper: true, space: true, status: true },
    showColumnCustomizer: false,
    isRefreshing: false,
    isTableLoading: false,
    isBannerDismissed: false,
    documentMismatch: null,
    activeRowFormatSelect: null,
  };
}

/** Three fixed columns and each visible optional one. */
export function batchColumnsCountOf(columns: VisibleColumns): number {
  return 3 + Object.values(columns).filter(Boolean).length;
}

const SPACES: readonly RefreshMode[] = ["model", "paper", "current"];

export function useCurrentDocumentSlice(input: CurrentDocumentSliceInput): CurrentDocumentSlice {
  const fields = useStateRecord(initialCurrentDocumentFields);
  const { client, engines, lang, sortOrder } = input;
  const frame = engines.frameExtract;
  // The window's copy of the recognised rows: the recognizer's rows less those the user
  // removed; a new recognition brings every row back. A list set by hand shows as given
  // until the recognizer's rows change.
  const [copy, setCopy] = useState<{ source: readonly RecognizedSheet[]; rows: SheetRow[]; revision: number; removed: ReadonlySet<string> }>(
    () => ({ source: [], rows: [], revision: 0, removed: new Set() }),
  );
  const sheets = useMemo(() => {
    if (copy.source === frame.sheets) return copy.rows;
    if (copy.revision !== frame.recognitionRevision || copy.removed.size === 0) return frame.sheets;
    return frame.sheets.filter((r) => !copy.removed.has(r.id));
  }, [frame.sheets, frame.recognitionRevision, copy]);

  const latest = useLatest({ input, sheets, fields });

  const setSheets = useCallback((update: Update<SheetRow[]>) => {
    const { sheets: current, input: now } = latest.current;
    const next = typeof update === "function" ? update(current) : update;
    const kept = new Set(next.map((r) => r.id));
    const recognized = now.engines.frameExtract;
    const removed = new Set(recognized.sheets.filter((r) => !kept.has(r.id)).map((r) => r.id));
    setCopy({ source: recognized.sheets, rows: next, revision: recognized.recognitionRevision, removed });
  }, [latest]);

  const visit = useRef<RecognitionVisit | null>(null);
  const refresh = useRef({ counter: 0, token: null as AbortController | null, space: "model" as RefreshMode });

  const handleRefreshDwg = useCallback(async (mode?: RefreshMode) => {
    const { input: now, fields: f } = latest.current;
    const { client: c, engines: e } = now;
    const clientId = c.currentClientId;
    if (!clientId) return;
    if (!c.isDocumentReady) {
      now.triggerToast("warning", translate(localeFromShortCode(now.lang), "common", "workspace.waitingDescription"));
      return;
    }
    if (mode && SPACES.includes(mode)) refresh.current.space = mode;
    if (!c.isPrintSettingsReady) {
      visit.current = null;
      e.printSettings.retryInitialization();
      return;
    }
    const space = refresh.current.space;
    const n = ++refresh.current.counter;
    const contextKey = c.recognitionContextKey;
    refresh.current.token?.abort();
    const token = new AbortController();
    refresh.current.token = token;
    const current = () =>
      n === refresh.current.counter && latest.current.input.client.recognitionContextKey === contextKey && !token.signal.aborted;

    f.setIsRefreshing(true);
    f.setIsTableLoading(true);
    now.clearSort();
    f.setIsBannerDismissed(false);
    now.hideResultsToast();
    e.frameExtract.clear();
    try {
      await ensurePlotOrigin();
      if (!current()) return;
      // The path and the font repair do not depend on each other: both are asked for at once,
      // and the extraction still starts only once the fonts are repaired.
      const fontRepair = fixMissingFonts(clientId).then(
        () => true,
        (err: unknown) => {
          console.warn("[currentDocument] missing-font repair failed", err);
          return false;
        },
      );
      const dwgPath = (await getDwgPath(clientId, token.signal)).trim();
      if (!current()) return;
      const title = fileNameOf(dwgPath);
      f.setDwgPath(dwgPath);
      f.setDwgTitle(title);
      const fontsRepaired = await fontRepair;
      if (!current()) return;
      if (!fontsRepaired) now.triggerToast("warning", cdText("fontRepairFailed", now.lang));
      await latest.current.input.engines.frameExtract.refresh(space, { dwgPath, baseName: drawingBaseName(title) });
    } catch (err) {
      if (!current()) return;
      latest.current.input.engines.frameExtract.clear();
      latest.current.input.triggerToast("error", cdText("extractionFailed", latest.current.input.lang, { detail: errorText(err) }));
    } finally {
      if (current() || n === refresh.current.counter) {
        if (refresh.current.token === token) refresh.current.token = null;
        if (n === refresh.current.counter) {
          latest.current.fields.setIsRefreshing(false);
          latest.current.fields.setIsTableLoading(false);
        }
      }
    }
  }, [latest]);

  // A change of client, document, readiness, printer or print-settings readiness drops
  // everything recognised; the visit rule then decides whether to recognise again. The
  // visit goes with the rows: a visit that outlived them would keep the page empty.
  const contextKey = client.recognitionContextKey;
  const clientId = client.currentClientId;
  useEffect(() => {
    visit.current = null;
    refresh.current.counter += 1;
    refresh.current.token?.abort();
    refresh.current.token = null;
    const { fields: f, input: now } = latest.current;
    f.setDwgTitle("");
    f.setDwgPath("");
    f.setIsRefreshing(false);
    f.setIsTableLoading(false);
    now.engines.frameExtract.clear();
  }, [latest, contextKey, clientId]);

  // The page recognises by itself once the drawing and its print resources are ready, once
  // per client and document.
  const settings = engines.printSettings;
  const resourcesLoading = settings.loadingPrinters || settings.loadingStyles || settings.loadingPapers;
  const { activeTab, printMode, reopenCounter, publishing } = input;
  const reopenSeen = useRef(reopenCounter);
  useEffect(() => {
    if (reopenSeen.current !== reopenCounter) {
      reopenSeen.current = reopenCounter;
      visit.current = null;
    }
    const plan = planRecognitionVisit(
      {
        activeTab,
        onCurrentDocumentPage: activeTab === "model" && printMode === "batch",
        clientId,
        documentReady: client.isDocumentReady,
        documentKey: client.documentKey,
        printSettingsReady: client.isPrintSettingsReady,
        publishing,
      },
      visit.current,
    );
    if (plan.action === "keep") return;
    if (plan.action === "leave") {
      if (activeTab === "console" && visit.current) {
        refresh.current.counter += 1;
        refresh.current.token?.abort();
        latest.current.fields.setDwgTitle("");
        latest.current.fields.setDwgPath("");
        latest.current.input.engines.frameExtract.clear();
      }
      visit.current = null;
      return;
    }
    visit.current = plan.visit;
    if (plan.action === "recognize") void handleRefreshDwg();
    else if (resourcesLoading) latest.current.fields.setIsTableLoading(true);
  }, [latest, activeTab, printMode, clientId, client.isDocumentReady, client.documentKey, client.isPrintSettingsReady, contextKey,
    resourcesLoading, reopenCounter, publishing, handleRefreshDwg]);

  // Print resources that fail to load while the drawing is ready are reported once per failure.
  const loadError = settings.initializationError;
  useEffect(() => {
    if (!loadError || !client.isDocumentReady) return;
    const { input: now } = latest.current;
    const locale = localeFromShortCode(now.lang);
    const key = loadError.kind === "papers" && loadError.empty ? "workspace.noPaperSizes" : "workspace.printResourcesUnavailable";
    now.triggerToast("error", translate(locale, "common", key));
    latest.current.fields.setIsTableLoading(false);
  }, [latest, loadError, client.isDocumentReady]);

  const onRowsPaperChange = useCallback((ids: string[], paper: string) => {
    latest.current.input.engines.frameExtract.onRowsPaperChange(ids, paper);
  }, [latest]);

  const onRowPaperChange = useCallback((id: string, paper: string) => onRowsPaperChange([id], paper), [onRowsPaperChange]);

  // The dialog layer and the table read these, so they keep their identity while the rows change.
  const { setDocumentMismatch, setActiveRowFormatSelect } = fields;
  const closeDocumentMismatch = useCallback(() => setDocumentMismatch(null), [setDocumentMismatch]);
  const refreshDocumentAfterMismatch = useCallback(() => {
    setDocumentMismatch(null);
    void handleRefreshDwg();
  }, [setDocumentMismatch, handleRefreshDwg]);
  const handleToggleFormatSelect = useCallback(
    (id: string) => setActiveRowFormatSelect((cur) => (cur === id ? null : id)),
    [setActiveRowFormatSelect],
  );
  const handleFormatChange = useCallback(
    (id: string, paper: string) => {
      setActiveRowFormatSelect(null);
      onRowPaperChange(id, paper);
    },
    [setActiveRowFormatSelect, onRowPaperChange],
  );

  const filteredSheets = useMemo(() => filterSheets(sheets, fields.spaceFilter, sortOrder), [sheets, fields.spaceFilter, sortOrder]);
  const hasUnmatchedSheets = sheets.some((r) => r.unmatched);

  return useMemo(
    () => ({
      ...fields,
      sheets,
      setSheets,
      filteredSheets,
      filteredSelectedCount: filteredSheets.filter((r) => r.selected).length,
      batchColumnsCount: batchColumnsCountOf(fields.visibleColumns),
      hasUnmatchedSheets,
      bannerTitle: cdText("bannerTitle", lang),
      bannerDetails: cdText("bannerDetails", lang),
      bannerBtnText: cdText("bannerButton", lang),
      closeDocumentMismatch,
      refreshDocumentAfterMismatch,
      handleRefreshDwg,
      onRowPaperChange,
      onRowsPaperChange,
      selectOnlySheet: frame.selectOnlySheet,
      handleToggleFormatSelect,
      handleFormatChange,
    }),
    [fields, sheets, setSheets, filteredSheets, hasUnmatchedSheets, lang, closeDocumentMismatch, refreshDocumentAfterMismatch,
      handleRefreshDwg, onRowPaperChange, onRowsPaperChange, frame.selectOnlySheet, handleToggleFormatSelect, handleFormatChange],
  );
}

export { paperChangeText };
