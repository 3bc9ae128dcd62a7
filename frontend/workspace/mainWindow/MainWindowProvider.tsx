import { createContext, useContext, useMemo, useState, type ReactNode } from "react";

import type { MainTab, PrintMode, SettingsSubTab } from "../../frame/routeTable";

export interface MainWindowProviderProps {
  lang: string;
  setLang(shortCode: string): void;
  isDarkMode: boolean;
  setIsDarkMode(flag: boolean): void;
  onLogoutToDiagnostics(): void;
  initialActiveTab: MainTab;
  initialSettingsSubTab: SettingsSubTab;
  initialPrintMode: PrintMode;
  initialNavigationRevision: number;
  initialClientId: string | null;
  children?: ReactNode;
}

/** The main-window record; the workspace slices fill it in key by key. */
export interface MainWindowState {
  lang: string;
  setLang(shortCode: string): void;
  isDarkMode: boolean;
  setIsDarkMode(flag: boolean): void;
  onLogoutToDiagnostics(): void;
  activeTab: MainTab;
  setActiveTab(tab: MainTab): void;
  printMode: PrintMode;
  setPrintMode(mode: PrintMode): void;
  activeSettingsSubTab: SettingsSubTab;
  setActiveSettingsSubTab(tab: SettingsSubTab): void;
  [key: string]: unknown;
}

export interface MainWindowContextValue {
  state: MainWindowState;
  currentClientId: string;
  setCurrentClientId(id: string): void;
}

export const MainWindowContext = createContext<MainWindowContextValue | null>(null);

export function useMainWindowContext(): MainWindowContextValue {
  const value = useContext(MainWindowContext);
  if (!value) throw new Error("useMainWindowContext must be used within MainWindowProvider");
  return value;
}

export function MainWindowProvider(props: MainWindowProviderProps) {
  const [activeTab, setActiveTab] = useState<MainTab>(props.initialActiveTab);
  const [printMode, setPrintMode] = useState<PrintMode>(props.initialPrintMode);
  const [activeSettingsSubTab, setActiveSettingsSubTab] = useState<SettingsSubTab>(props.initialSettingsSubTab);
  const [currentClientId, setCurrentClientId] = useState(props.initialClientId ?? "");
  const { lang, setLang, isDarkMode, setIsDarkMode, onLogoutToDiagnostics } = props;

  const value = useMemo<MainWindowContextValue>(
    () => ({
      state: {
        lang,
        setLang,
        isDarkMode,
        setIsDarkMode,
        onLogoutToDiagnostics,
        activeTab,
        setActiveTab,
        printMode,
        setPrintMode,
        activeSettingsSubTab,
        setActiveSettingsSubTab,
      },
      currentClientId,
      setCurrentClientId,
    }),
    [lang, setLang, isDarkMode, setIsDarkMode, onLogoutToDiagnostics, activeTab, printMode, activeSettingsSubTab, currentClientId],
  );
  return <MainWindowContext.Provider value={value}>{props.children}</MainWindowContext.Provider>;
}
