import type { ToastType } from "../appearance/appUIStore";
import { createRequiredContext } from "../lib/requiredContext";
import type { PaperRecord } from "../../plot/types";

/** What the settings pages receive from the page switcher. */
export interface SystemSettingsValue {
  activeSettingsSubTab: string;
  setActiveSettingsSubTab(tab: string): void;
  /** Short language code: "zh", "zht" or "en". */
  lang: string;
  setLang(shortCode: string): void;
  isDarkMode: boolean;
  setIsDarkMode(flag: boolean): void;
  triggerToast(type: ToastType | string, message: string): void;
  /** The file formula of the current model rule. */
  setNamingRule(formula: string): void;
  printerList: string[];
  styleList: string[];
  paperList: PaperRecord[];
  onPrinterChange(name: string): void;
  onStyleChange(style: string): void;
  onPaperChange(paper: string): void;
  onSaveDirChange(path: string): void;
}

/** The value the pages read: the switcher's, with the provider's loading flags and printer change. */
export interface SystemSettingsContextValue extends SystemSettingsValue {
  isPrintSettingsInitializing: boolean;
  isPaperListLoading: boolean;
}

export const settingsContext = createRequiredContext<SystemSettingsContextValue>(
  "SystemSettingsContext.Provider",
  "useSystemSettingsContext must be used within SystemSettingsContext.Provider",
);

export const useSystemSettingsContext = settingsContext.useRequired;

/** The bare context, for tests of a single page that bring their own value. */
export const SystemSettingsContext = settingsContext.Context;
