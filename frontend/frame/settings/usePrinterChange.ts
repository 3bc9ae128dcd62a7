// A printer picked on the settings page: the printer and the paper it implies are saved
// together once that printer's papers are known. A newer pick supersedes an older one.
import { useCallback, useState } from "react";

import { useAppUIStore } from "../appearance/appUIStore";
import { waitForNextFrame } from "../lib/frames";
import { useMountedRef, type Generation } from "../lib/staleness";
import { PlotHttpError } from "../../plot/http";
import { getPaperSizes } from "../../plot/requests";
import { printSettingsAutosave, useCadPrintResourceStore, usePrintPreferencesStore } from "../../workspace";
import { choosePaper } from "./printDefaultsChoice";

export const PAPER_REQUEST_TIMEOUT_MS = 15000;
export const NO_CLIENT_FOR_PAPERS = "No CAD client is connected; retrying paper sizes when available.";
export const CLIENT_CHANGED_FOR_PAPERS = "CAD client changed while loading paper sizes; retrying.";
export const CLIENT_AWAY_FOR_PAPERS = "CAD client is temporarily unavailable; retrying paper sizes.";

export function usePrinterChange(printerChanges: Generation) {
  const [isPaperListLoading, setIsPaperListLoading] = useState(false);
  const mounted = useMountedRef();

  const onPrinterChange = useCallback(
    (printer: string) => {
      const change = printerChanges.raise();
      const isCurrent = () => printerChanges.isCurrent(change);
      const previousPaper = usePrintPreferencesStore.getState().defaultPaperSize;
      setIsPaperListLoading(true);
      const stopLoading = () => {
        if (mounted.current && isCurrent()) setIsPaperListLoading(false);
      };

      printSettingsAutosave.enqueuePrepared("printer-paper", async () => {
        const noted = printSettingsAutosave.getFieldRevision("printer");
        await waitForNextFrame();
        if (!isCurrent()) return null;
        const clientId = useAppUIStore.getState().clientId;
        if (!clientId) {
          stopLoading();
          throw new Error(NO_CLIENT_FOR_PAPERS);
        }
        const limit = new AbortController();
        const timer = setTimeout(() => limit.abort(), PAPER_REQUEST_TIMEOUT_MS);
        let papers;
        try {
          papers = await getPaperSizes(clientId, printer, limit.signal);
          if (useAppUIStore.getState().clientId !== clientId) throw new Error(CLIENT_CHANGED_FOR_PAPERS);
        } catch (e) {
          stopLoading();
          if (e instanceof PlotHttpError && e.status === 404) throw new Error(CLIENT_AWAY_FOR_PAPERS);
          throw e;
        } finally {
          clearTimeout(timer);
        }
        if (!isCurrent()) return null;
        const list = Array.isArray(papers) ? papers : [];
        const paper = choosePaper(list, previousPaper);
        const prefs = usePrintPreferencesStore.getState();
        if (prefs.deviceVal === printer && printSettingsAutosave.getFieldRevision("printer") === noted) {
          useCadPrintResourceStore.getState().setPaperList(list);
          if (printSettingsAutosave.getFieldRevision("paper") === noted) prefs.setDefaultPaperSize(paper);
        }
        if (mounted.current) setIsPaperListLoading(false);
        return { printer, paper };
      });
    },
    [printerChanges, mounted],
  );

  return { onPrinterChange, isPaperListLoading };
}
