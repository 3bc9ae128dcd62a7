// What the page switcher hands the workspace pages: the main-window record with a few
// fall-backs, the print-settings lists and the window's client. Pure.
import type { PaperRecord } from "../../plot/types";
import type { PublishHistoryTask } from "./slices/resultsSlice";
import type { MainWindowState } from "./useMainWindowState";

export interface MainWindowPageValues extends MainWindowState {
  history: PublishHistoryTask[];
  printerList: string[];
  styleList: string[];
  paperList: PaperRecord[];
  onPrinterChange(name: string): void;
  clientId: string;
}

const list = <T,>(v: T[] | undefined | null): T[] => (Array.isArray(v) ? v : []);

export function pageValuesOf(state: MainWindowState, currentClientId: string): MainWindowPageValues {
  const loose = state as MainWindowState & { history?: PublishHistoryTask[] };
  const settings = state.printSettings;
  return {
    ...state,
    filteredSheets: list(state.filteredSheets),
    sheets: list(state.sheets),
    multiFiles: list(state.multiFiles),
    sheetSets: list(state.sheetSets),
    namingRulesPool: list(state.namingRulesPool),
    history: list(loose.history),
    visibleColumns: state.visibleColumns ?? ({} as MainWindowState["visibleColumns"]),
    collapsedDisciplines: state.collapsedDisciplines ?? {},
    sortCol: state.sortCol ?? -1,
    deviceVal: state.deviceVal ?? "DWG To PDF.pc3",
    styleVal: state.styleVal ?? "monochrome.ctb",
    activeNamingRuleId: state.activeNamingRuleId ?? "rule-1",
    paperList: list(settings?.paperList),
    printerList: list(settings?.printerList),
    styleList: list(settings?.styleList),
    onPrinterChange: (name: string) => settings?.selectPrinter(name),
    clientId: currentClientId,
  };
}

/** The values a page receives: the listed keys of the page values. */
export function pickPageValues<const K extends keyof MainWindowPageValues>(
  values: MainWindowPageValues,
  keys: readonly K[],
): Pick<MainWindowPageValues, K> {
  const out = {} as Pick<MainWindowPageValues, K>;
  for (const key of keys) out[key] = values[key];
  return out;
}
