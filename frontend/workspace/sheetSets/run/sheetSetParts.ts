// What one sheet-set run is built from: the snapshot of its settings, and the window's
// collaborators (the Plot service and its hub, the history, the screen, the clock, the slot
// that holds the run for the cancel path).
import type { LocaleCode } from "../../../frame/messages/locale";
import type { RunControls } from "../../engine/runController";
import type { RunClock, RunHistory, RunScreen } from "../../engine/runParts";
import type { ResultsInfo } from "../../mainWindow/slices/resultsSlice";
import type { NamingRule } from "../../preferences/namingRule";
import type { PublishProgressActions } from "../../progress/publishProgressStore";
import type { SheetSetPlotPreset } from "../sheetSetPlotSettingsStore";
import type { PublishCard } from "./publishSources";
import type { SheetSetPublishResult } from "./runRules";

/** The run under way, as the cancel path needs it; the cancel request itself is the run controller's. */
export interface ActiveSheetSetPublish {
  clientId: string;
  progressToken: string;
  /** The Plot service was asked to run it, so a cancel has to be sent there. */
  started: boolean;
}

/** Where the window keeps its sheet-set run while it runs. */
export interface SheetSetRunSlot {
  current: ActiveSheetSetPublish | null;
}

export interface SheetSetHub {
  readonly isConnected: boolean;
  connect(): Promise<void>;
  // eslint-disable-next-line @typescript-eslint/no-explicit-any -- each subscriber names the payload type of its own hub event
  on(target: string, handler: (argument: any) => void): () => void;
  invoke(target: string, ...args: unknown[]): void;
}

/** The run's settings, read once when it starts. */
export interface SheetSetSettings {
  lang: string;
  locale: LocaleCode;
  clientId: string | null;
  clientConnected: boolean;
  layoutsReading: boolean;
  cards: readonly PublishCard[];
  plot: SheetSetPlotPreset;
  rules: readonly NamingRule[];
  outputFolder: string;
}

/** The Plot service's side of a sheet-set run. */
export interface SheetSetService {
  publish(clientId: string, request: unknown): Promise<SheetSetPublishResult>;
  setUserPref(key: string, value: string): Promise<void>;
  hub: SheetSetHub;
  /** Tells the account of the sheets the run printed. */
  report(items: SheetSetPublishResult["groups"][number]["items"], startedAt: number): void;
}

/** What the run shows: its progress, the rule editor for a refused rule, its toasts and its results. */
export interface SheetSetScreen extends RunScreen {
  progress: PublishProgressActions;
  openRuleEditor(rule: NamingRule): void;
  /**
   * Keeps what the results show; with a time, also the toast shown once the progress dialog
   * closes, which hides itself after that time.
   */
  revealResults(info: ResultsInfo, autoHideMs: number | null): void;
}

export interface SheetSetRunParts {
  settings: SheetSetSettings;
  service: SheetSetService;
  /** Its task ids are the runs' progress tokens. */
  history: RunHistory;
  screen: SheetSetScreen;
  clock: RunClock;
  slot: SheetSetRunSlot;
  run: RunControls;
}
