// The sheet-set run inside the main window: its stores, the Plot service, the hub and the clock.
import type { MutableRefObject } from "react";

import { reportSheetSetPublish, storeAccountView, type AccountView } from "../../../account";
import { localeFromShortCode } from "../../../frame/messages/locale";
import { useNamingModalStore } from "../../../naming";
import { plotHub } from "../../../plot/hub";
import { preferencesService } from "../../../plot/preferences";
import { usePlotRuntimeStore } from "../../../plot/runtimeStore";
import { sheetSetPublishService } from "../../../plot/sheetSetPublish";
import { PublishHistoryRecorder } from "../../history/historyRecords";
import type { ResultsInfo } from "../../mainWindow/slices/resultsSlice";
import { usePrintPreferencesStore } from "../../preferences/printPreferencesStore";
import { usePublishProgressStore } from "../../progress/publishProgressStore";
import { readSheetSetPlotPreset } from "../sheetSetPlotPreset";
import { useSheetSetPlotSettingsStore } from "../sheetSetPlotSettingsStore";
import type { PublishCard } from "./publishSources";
import type { SheetSetPublishResult } from "./runRules";
import { cancelSheetSetPublish, runSheetSetPublish, type ActiveSheetSetPublish } from "./runSheetSetPublish";

export interface SheetSetRunHost {
  input: {
    lang: string;
    triggerToast(type: string, message: string): void;
    client: { currentClientId: string | null };
    overrides: { setShowAdvConfig(open: boolean): void };
    results: { setShowResultsToast(show: boolean): void };
    sheetSetCards: readonly PublishCard[];
    sheetSetLayoutsReading: boolean;
    setCurrentUser(update: (user: AccountView | null) => AccountView | null): void;
  };
  /** Takes the main window's running mark; false while another publish runs. */
  begin(): boolean;
  end(): void;
  setPrintEntryPhase(phase: "preparing" | "printing"): void;
  active: MutableRefObject<ActiveSheetSetPublish | null>;
  cancelFlag: MutableRefObject<boolean>;
  closeAbortConfirmation(): void;
  revealResults(info: ResultsInfo, autoHideMs: number | null): void;
}

function clientIdOf(host: SheetSetRunHost): string | null {
  return host.input.client.currentClientId || usePlotRuntimeStore.getState().selectedClientId || null;
}

function isConnected(clientId: string | null): boolean {
  if (!clientId) return false;
  return usePlotRuntimeStore.getState().clients.some((c) => c.clientId === clientId && c.connected);
}

export async function startSheetSetRun(host: SheetSetRunHost): Promise<void> {
  if (!host.begin()) return;
  const s = host.input;
  const clientId = clientIdOf(host);
  const locale = localeFromShortCode(s.lang);
  try {
    await runSheetSetPublish({
      lang: s.lang,
      locale,
      clientId,
      clientConnected: isConnected(clientId),
      layoutsReading: s.sheetSetLayoutsReading,
      cards: s.sheetSetCards,
      plot: readSheetSetPlotPreset(useSheetSetPlotSettingsStore.getState()),
      rules: usePrintPreferencesStore.getState().namingRulesPool,
      outputFolder: usePrintPreferencesStore.getState().customOutputPath,
      openRuleEditor: (rule) => useNamingModalStore.getState().openEdit(rule),
      setUserPref: (key, value) => preferencesService.setUserPref(key, value),
      publish: (id, request) => sheetSetPublishService.publish<SheetSetPublishResult>(id, request),
      recorder: (task) => new PublishHistoryRecorder(task),
      progress: usePublishProgressStore.getState(),
      hub: plotHub,
      report: (items, startedAt) =>
        void reportSheetSetPublish(items, startedAt, (n) =>
          s.setCurrentUser((user) => {
            if (!user) return user;
            const next = { ...user, totalPrintedSheets: user.totalPrintedSheets + n };
            try {
              storeAccountView(next);
            } catch {
              // The shown count is what matters; storage may refuse.
            }
            return next;
          }),
        ),
      toast: (type, message) => s.triggerToast(type, message),
      closeAdvancedPanel: () => s.overrides.setShowAdvConfig(false),
      hideResultsToast: () => s.results.setShowResultsToast(false),
      setPrintEntryPhase: host.setPrintEntryPhase,
      setActive: (run) => {
        host.active.current = run;
      },
      getActive: () => host.active.current,
      cancelFlag: () => host.cancelFlag.current,
      clearCancelling: () => usePublishProgressStore.getState().setIsPublishCancelling(false),
      revealResults: host.revealResults,
      now: () => Date.now(),
      localTime: () => new Date().toLocaleString(locale, { hour12: false }),
      uuid: typeof crypto !== "undefined" && typeof crypto.randomUUID === "function" ? () => crypto.randomUUID() : undefined,
      random: Math.random,
      wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    });
  } finally {
    host.end();
  }
}

export function abortSheetSetRun(host: SheetSetRunHost): Promise<void> {
  return cancelSheetSetPublish({
    locale: localeFromShortCode(host.input.lang),
    getActive: () => host.active.current,
    setActive: (run) => {
      host.active.current = run;
    },
    cancelFlag: () => host.cancelFlag.current,
    setCancelFlag: (on) => {
      host.cancelFlag.current = on;
    },
    progress: usePublishProgressStore.getState(),
    closeAbortConfirmation: host.closeAbortConfirmation,
    cancel: (clientId, token) => sheetSetPublishService.cancel(clientId, token),
  });
}
