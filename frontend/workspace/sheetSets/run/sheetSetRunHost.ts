// The sheet-set run inside the main window: its stores, the Plot service, the hub and the
// clock, built once per window; the run's settings are read from them when it starts.
import { reportSheetSetPublish, storeAccountView, type AccountView } from "../../../account";
import { localeFromShortCode } from "../../../frame/messages/locale";
import { useNamingModalStore } from "../../../naming";
import { plotHub } from "../../../plot/hub";
import { preferencesService } from "../../../plot/preferences";
import { usePlotRuntimeStore } from "../../../plot/runtimeStore";
import { sheetSetPublishService } from "../../../plot/sheetSetPublish";
import type { PublishRunController, RunStrategy } from "../../engine/runController";
import { windowClock, windowHistory } from "../../engine/runParts";
import type { ResultsInfo } from "../../mainWindow/slices/resultsSlice";
import { usePrintPreferencesStore } from "../../preferences/printPreferencesStore";
import { usePublishProgressStore } from "../../progress/publishProgressStore";
import { readSheetSetPlotPreset } from "../sheetSetPlotPreset";
import { useSheetSetPlotSettingsStore } from "../sheetSetPlotSettingsStore";
import { cancelSheetSetPublish } from "./cancelSheetSetPublish";
import type { PublishCard } from "./publishSources";
import type { SheetSetPublishResult } from "./runRules";
import { runSheetSetPublish } from "./runSheetSetPublish";
import type { SheetSetRunParts, SheetSetRunSlot, SheetSetSettings } from "./sheetSetParts";

export type { SheetSetRunSlot } from "./sheetSetParts";

/** What a sheet-set run reads of the main window. */
export interface SheetSetRunContext {
  lang: string;
  triggerToast(type: string, message: string): void;
  currentClientId: string | null;
  closeAdvancedPanel(): void;
  hideResultsToast(): void;
  cards: readonly PublishCard[];
  layoutsReading: boolean;
  setCurrentUser(update: (user: AccountView | null) => AccountView | null): void;
  revealResults(info: ResultsInfo, autoHideMs: number | null): void;
}

function clientIdOf(ctx: SheetSetRunContext): string | null {
  return ctx.currentClientId || usePlotRuntimeStore.getState().selectedClientId || null;
}

function isConnected(clientId: string | null): boolean {
  if (!clientId) return false;
  return usePlotRuntimeStore.getState().clients.some((c) => c.clientId === clientId && c.connected);
}

function countPrinted(ctx: SheetSetRunContext, n: number): void {
  ctx.setCurrentUser((user) => {
    if (!user) return user;
    const next = { ...user, totalPrintedSheets: user.totalPrintedSheets + n };
    try {
      storeAccountView(next);
    } catch {
      // The shown count is what matters; storage may refuse.
    }
    return next;
  });
}

/** A run's progress token: the Plot service's hub group and the history task's id. */
function progressToken(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return `sheetset-${crypto.randomUUID()}`;
  return `sheetset-${Date.now()}-${Array.from({ length: 12 }, () => Math.floor(Math.random() * 16).toString(16)).join("")}`;
}

/** The sheet-set run's settings as the window holds them now. */
function sheetSetSettingsOf(ctx: SheetSetRunContext): SheetSetSettings {
  const clientId = clientIdOf(ctx);
  return {
    lang: ctx.lang,
    locale: localeFromShortCode(ctx.lang),
    clientId,
    clientConnected: isConnected(clientId),
    layoutsReading: ctx.layoutsReading,
    cards: ctx.cards,
    plot: readSheetSetPlotPreset(useSheetSetPlotSettingsStore.getState()),
    rules: usePrintPreferencesStore.getState().namingRulesPool,
    outputFolder: usePrintPreferencesStore.getState().customOutputPath,
  };
}

export type SheetSetWindowParts = Omit<SheetSetRunParts, "settings" | "run">;

/** The window's collaborators of its sheet-set runs; `ctx` gives the window as it is now. */
export function sheetSetWindowParts(ctx: () => SheetSetRunContext): SheetSetWindowParts {
  return {
    service: {
      publish: (id, request) => sheetSetPublishService.publish<SheetSetPublishResult>(id, request),
      setUserPref: (key, value) => preferencesService.setUserPref(key, value),
      hub: plotHub,
      report: (items, startedAt) => void reportSheetSetPublish(items, startedAt, (n) => countPrinted(ctx(), n)),
    },
    history: { recorder: windowHistory.recorder, taskId: progressToken },
    screen: {
      progress: usePublishProgressStore.getState(),
      openRuleEditor: (rule) => useNamingModalStore.getState().openEdit(rule),
      toast: (type, message) => ctx().triggerToast(type, message),
      closeAdvancedPanel: () => ctx().closeAdvancedPanel(),
      hideResultsToast: () => ctx().hideResultsToast(),
      revealResults: (info, autoHideMs) => ctx().revealResults(info, autoHideMs),
    },
    clock: windowClock,
    slot: { current: null },
  };
}

/** The sheet set as a run kind; `onStart` runs once the run holds the window. */
export function sheetSetStrategy(ctx: () => SheetSetRunContext, parts: SheetSetWindowParts, onStart: () => void): RunStrategy {
  return {
    kind: "sheetSet",
    steps: (run) => {
      onStart();
      return runSheetSetPublish({ ...parts, settings: sheetSetSettingsOf(ctx()), run });
    },
  };
}

export function abortSheetSetRun(runs: PublishRunController, lang: string, slot: SheetSetRunSlot, closeAbortConfirmation: () => void): Promise<void> {
  return cancelSheetSetPublish({
    locale: localeFromShortCode(lang),
    slot,
    runs,
    progress: usePublishProgressStore.getState(),
    closeAbortConfirmation,
    cancel: (clientId, token) => sheetSetPublishService.cancel(clientId, token),
  });
}
