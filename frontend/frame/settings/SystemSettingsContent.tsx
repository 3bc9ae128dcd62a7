import type { ToastType } from "../appearance/appUIStore";
import { createRequiredContext } from "../lib/requiredContext";
import type { PaperRecord } from "../../plot/types";
import { NamingRulesLibraryPage } from "../../naming";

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

const settings = createRequiredContext<SystemSettingsValue>(
  "SystemSettingsProvider",
  "useSystemSettingsContext must be used within SystemSettingsProvider",
);

export const SystemSettingsProvider = settings.Provider;
export const useSystemSettingsContext = settings.useRequired;

/** The system settings page picked by `activeSettingsSubTab`; built with the settings pages. */
export function SystemSettingsContent() {
  const { activeSettingsSubTab } = useSystemSettingsContext();
  if (activeSettingsSubTab === "rules") return <NamingRulesLibraryPage />;
  return null;
}
