import { useEffect, useLayoutEffect, useMemo, useState, type ReactNode } from "react";

import { useAppUIStore } from "../../frame/appearance/appUIStore";
import type { MainTab, PrintMode, SettingsSubTab } from "../../frame/routeTable";
import { usePlotRuntimeStore } from "../../plot/runtimeStore";
import { createMainWindowStore, MainWindowContext, MainWindowRecordContext } from "./mainWindowStore";
import { useMainWindowState } from "./useMainWindowState";

export {
  createMainWindowStore,
  MainWindowContext,
  MainWindowRecordContext,
  useMainWindow,
  useMainWindowContext,
  useMainWindowPick,
  useMainWindowRecord,
  type MainWindowContextValue,
} from "./mainWindowStore";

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
  const record = useMemo(() => ({ state, currentClientId, setCurrentClientId }), [state, currentClientId]);
  const [store] = useState(() => createMainWindowStore(record));
  // The pieces of the window hear the record once it is committed; each re-renders only when
  // the keys it reads have changed.
  useLayoutEffect(() => {
    store.setState(record, true);
  }, [store, record]);
  return (
    <MainWindowContext.Provider value={store}>
      <MainWindowRecordContext.Provider value={record}>{children}</MainWindowRecordContext.Provider>
    </MainWindowContext.Provider>
  );
}
