import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from "react";

import { useAppUIStore } from "../../frame/appearance/appUIStore";
import type { MainTab, PrintMode, SettingsSubTab } from "../../frame/routeTable";
import { usePlotRuntimeStore } from "../../plot/runtimeStore";
import { useMainWindowState, type MainWindowState } from "./useMainWindowState";

/** The start values the app root hands to each new main view. */
export interface MainWindowProviderValue {
  /** Short language code: "zh", "zht" or "en". */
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
}

export interface MainWindowProviderProps {
  value: MainWindowProviderValue;
  children?: ReactNode;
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

/**
 * Holds the main-window state and the window's CAD client. The client follows the runtime
 * store's selection both ways and is mirrored into the app UI store.
 */
export function MainWindowProvider({ value, children }: MainWindowProviderProps) {
  const [currentClientId, setCurrentClientId] = useState(
    () => value.initialClientId || usePlotRuntimeStore.getState().selectedClientId || "",
  );

  useEffect(() => {
    useAppUIStore.getState().setClientId(currentClientId || "");
    if (usePlotRuntimeStore.getState().selectedClientId !== currentClientId) {
      usePlotRuntimeStore.getState().selectClient(currentClientId);
    }
  }, [currentClientId]);

  useEffect(
    () =>
      usePlotRuntimeStore.subscribe((s, previous) => {
        if (s.selectedClientId !== previous.selectedClientId) setCurrentClientId(s.selectedClientId);
      }),
    [],
  );

  const state = useMainWindowState({ ...value, currentClientId });
  const context = useMemo<MainWindowContextValue>(
    () => ({ state, currentClientId, setCurrentClientId }),
    [state, currentClientId],
  );
  return <MainWindowContext.Provider value={context}>{children}</MainWindowContext.Provider>;
}
