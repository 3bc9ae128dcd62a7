import { useCallback, useMemo } from "react";

import { parseNavigationPreferences, type NavigationPreferences } from "../chrome/navigationMemory";
import { readStored } from "../lib/storage";
import { WORKSPACE_NAVIGATION_KEY } from "../lib/storageKeys";
import { useStateRecord, type StateRecord } from "../lib/stateRecord";
import type { MainTab, PrintMode, SettingsSubTab } from "../routeTable";

export interface RouteSliceInput {
  initialActiveTab: MainTab;
  initialSettingsSubTab: SettingsSubTab;
  initialPrintMode: PrintMode;
}

export type WorkflowChoice = "current_layout" | "batch_model" | "sheetset";

interface RouteFields {
  activeTab: MainTab;
  printMode: PrintMode;
  /** The settings page shown on the settings tab. */
  activeSettingsSubTab: string;
}

export type RouteSlice = StateRecord<RouteFields> & {
  navigationPreferences: NavigationPreferences;
  switchMainRoute(tab: MainTab): void;
  openWorkspaceDestination(destinationId: string): void;
  openCurrentDocumentAndRecognize(): void;
  handleChooseWorkflow(choice: WorkflowChoice): void;
};

/**
 * The page the main view shows. A given first tab other than home takes its print mode;
 * home keeps the last model print mode of the navigation record.
 */
export function initialRouteFields(input: RouteSliceInput, navigation: NavigationPreferences): RouteFields {
  return {
    activeTab: input.initialActiveTab,
    printMode: input.initialActiveTab === "console" ? navigation.lastModelPrintMode : input.initialPrintMode,
    activeSettingsSubTab: input.initialSettingsSubTab ?? "print",
  };
}

export function useRouteSlice(input: RouteSliceInput): RouteSlice {
  const navigationPreferences = useMemo(() => parseNavigationPreferences(readStored(WORKSPACE_NAVIGATION_KEY)), []);
  const fields = useStateRecord(() => initialRouteFields(input, navigationPreferences));
  // The route operations come with the home page and its navigation; until then they do nothing.
  const switchMainRoute = useCallback((_tab: MainTab) => {}, []);
  const openWorkspaceDestination = useCallback((_id: string) => {}, []);
  const openCurrentDocumentAndRecognize = useCallback(() => {}, []);
  const handleChooseWorkflow = useCallback((_choice: WorkflowChoice) => {}, []);
  return useMemo(
    () => ({
      ...fields,
      navigationPreferences,
      switchMainRoute,
      openWorkspaceDestination,
      openCurrentDocumentAndRecognize,
      handleChooseWorkflow,
    }),
    [fields, navigationPreferences, switchMainRoute, openWorkspaceDestination, openCurrentDocumentAndRecognize, handleChooseWorkflow],
  );
}
