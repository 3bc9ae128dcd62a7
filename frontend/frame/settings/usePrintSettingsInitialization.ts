// Loads the print defaults in a fixed order for the selected CAD client: the stored
// preferences, the client's printers, the papers of the chosen printer, then its styles.
// Fields the user has edited meanwhile keep the edit. Nothing here is queued for saving.
import { useEffect, useState } from "react";

import { useAppUIStore } from "../appearance/appUIStore";
import { waitForNextFrame } from "../lib/frames";
import type { Generation } from "../lib/staleness";
import { useNamingModalStore } from "../../naming";
import { preferencesService, type UserPrefs } from "../../plot/preferences";
import { getPaperSizes, getPrinters, getStyles } from "../../plot/requests";
import type { PaperRecord } from "../../plot/types";
import { printSettingsAutosave, useCadPrintResourceStore, usePrintPreferencesStore, type AutosaveField } from "../../workspace";
import { appLog } from "./appLog";
import {
  choosePaper,
  choosePrinter,
  chooseStyle,
  distinctStyles,
  FALLBACK_PRINTER,
  FALLBACK_STYLE,
  wantedPaper,
  wantedStyle,
} from "./printDefaultsChoice";

const FIELDS: readonly AutosaveField[] = ["saveDir", "outputMode", "printer", "paper", "style"];

const listOr = <T,>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

/** Whether each field was edited locally since `start` (or was waiting to be saved then). */
function editTracker() {
  const autosave = printSettingsAutosave;
  const start = new Map(FIELDS.map((f) => [f, { revision: autosave.getFieldRevision(f), dirty: autosave.isDirty(f) }]));
  return (field: AutosaveField) => {
    const at = start.get(field)!;
    return at.dirty || autosave.isDirty(field) || autosave.getFieldRevision(field) !== at.revision;
  };
}

async function initialise(clientId: string, signal: AbortSignal, printerChanges: Generation): Promise<void> {
  const edited = editTracker();
  const changesAtStart = printerChanges.value;
  const prefs = usePrintPreferencesStore.getState;
  const cad = useCadPrintResourceStore.getState;

  appLog({
    message: "SystemSettings provider: ordered print settings initialization started",
    scope: "SystemSettings/SystemSettingsProvider",
    detailJson: JSON.stringify({ clientId }),
  });

  const stored: Partial<UserPrefs> = await preferencesService.getUserPrefs(signal).catch(() => ({}));
  if (signal.aborted) return;
  const now = prefs();
  const saveDir = edited("saveDir") ? now.customOutputPath : (stored.saveDir ?? "");
  const outputMode = edited("outputMode") ? now.outputMode : stored.outputMode;
  const printer = edited("printer") ? now.deviceVal : stored.printer;
  const paper = wantedPaper(edited("paper") ? now.defaultPaperSize : stored.paper);
  const style = wantedStyle(edited("style") ? now.styleVal : stored.style);

  now.hydrateSettings({ customOutputPath: saveDir, outputMode: outputMode === "merge" ? "merge" : "single" });
  if (saveDir) now.addOutputPathToHistory(saveDir);

  if (!clientId) {
    now.hydrateSettings({ deviceVal: printer || FALLBACK_PRINTER, defaultPaperSize: paper, styleVal: style || FALLBACK_STYLE });
    return;
  }

  const printers = listOr<string>(await getPrinters(clientId, signal).catch(() => []));
  if (signal.aborted) return;
  cad().setPrinterList(printers);
  let chosen = choosePrinter(printers, printer, edited("printer") ? prefs().deviceVal : undefined);
  prefs().setDeviceVal(chosen);

  // A printer change started by the user decides the paper itself.
  while (printerChanges.isCurrent(changesAtStart)) {
    const listBefore = cad().paperList;
    const papers = listOr<PaperRecord>(await getPaperSizes(clientId, chosen, signal).catch(() => []));
    if (signal.aborted) return;
    if (!printerChanges.isCurrent(changesAtStart)) break;
    if (prefs().deviceVal !== chosen) {
      chosen = prefs().deviceVal;
      continue;
    }
    if (cad().paperList !== listBefore) break;
    cad().setPaperList(papers);
    if (!edited("paper")) prefs().setDefaultPaperSize(choosePaper(papers, paper));
    break;
  }

  const styles = distinctStyles(listOr(await getStyles(clientId, signal).catch(() => [])));
  if (signal.aborted) return;
  cad().setStyleList(styles);
  prefs().setStyleVal(chooseStyle(styles, style, edited("style") ? prefs().styleVal : undefined));
}

/**
 * Runs the ordered initialisation on mount and for every change of the app UI store's client;
 * a newer run aborts the older one. Returns whether a run is in progress.
 */
export function usePrintSettingsInitialization(printerChanges: Generation): boolean {
  const clientId = useAppUIStore((s) => s.clientId);
  const [initializing, setInitializing] = useState(true);

  useEffect(() => {
    const abort = new AbortController();
    void usePrintPreferencesStore.getState().fetchTemplates().catch(() => {});
    try {
      useNamingModalStore.getState().fetchVariables();
    } catch {
      // The variable library reports its own failures.
    }
    setInitializing(true);
    void (async () => {
      try {
        await waitForNextFrame();
        if (!abort.signal.aborted) await initialise(clientId, abort.signal, printerChanges);
      } catch (e) {
        console.warn("[SystemSettings] print settings initialization failed", e);
      } finally {
        if (!abort.signal.aborted) setInitializing(false);
      }
    })();
    return () => abort.abort();
  }, [clientId, printerChanges]);

  return initializing;
}
