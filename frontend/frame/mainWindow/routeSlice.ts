import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import {
  destinationOf,
  parseNavigationPreferences,
  recordRecentDestination,
  serializeNavigationPreferences,
  type NavigationPreferences,
} from "../chrome";
import { readStored, writeStored } from "../lib/storage";
import { localText } from "../messages/local";
import { ONBOARDING_COMPLETED_KEY, WORKSPACE_NAVIGATION_KEY } from "../lib/storageKeys";
import { useStateRecord, type StateRecord } from "../lib/stateRecord";
import type { MainTab, PrintMode, SettingsSubTab } from "../routeTable";
import { workflowTexts } from "./texts";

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

/**
 * What a route switch and a workflow choice do to the later slices (popovers, the advanced
 * panel, the onboarding, the toast). The shortcuts slice, which sees the whole record, binds it.
 */
export interface RouteEffects {
  closeForRouteSwitch(): void;
  chooseWorkflow(choice: WorkflowChoice, toast: string): void;
}

export const ROUTE_EFFECTS: unique symbol = Symbol("route effects");

export type RouteSlice = StateRecord<RouteFields> & {
  navigationPreferences: NavigationPreferences;
  switchMainRoute(tab: MainTab): void;
  openWorkspaceDestination(destinationId: string): void;
  openCurrentDocumentAndRecognize(): void;
  handleChooseWorkflow(choice: WorkflowChoice | "" | null | undefined): void;
};

/** Reads the effects holder a route slice carries under its symbol (not a key of the record). */
export function routeEffectsOf(record: object): { current: RouteEffects } | undefined {
  return (record as { [ROUTE_EFFECTS]?: { current: RouteEffects } })[ROUTE_EFFECTS];
}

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

const WORKFLOWS: Record<WorkflowChoice, { tab: MainTab; printMode?: PrintMode }> = {
  current_layout: { tab: "model", printMode: "batch" },
  batch_model: { tab: "model", printMode: "single" },
  sheetset: { tab: "sheetset" },
};

export const loadNavigationPreferences = () => parseNavigationPreferences(readStored(WORKSPACE_NAVIGATION_KEY));

export function useRouteSlice(input: RouteSliceInput & { lang?: string }): RouteSlice {
  const [navigationPreferences, setNavigationPreferences] = useState(loadNavigationPreferences);
  const fields = useStateRecord(() => initialRouteFields(input, navigationPreferences));
  const { setActiveTab, setPrintMode, setActiveSettingsSubTab } = fields;
  const effects = useRef<RouteEffects>({ closeForRouteSwitch: () => {}, chooseWorkflow: () => {} });
  const lang = useRef(input.lang);
  lang.current = input.lang;

  const switchMainRoute = useCallback(
    (tab: MainTab) => {
      if (tab === "model") setPrintMode(loadNavigationPreferences().lastModelPrintMode);
      setActiveTab(tab);
      effects.current.closeForRouteSwitch();
    },
    [setActiveTab, setPrintMode],
  );

  const openWorkspaceDestination = useCallback(
    (id: string) => {
      if (id === "model_current" || id === "model_batch") {
        switchMainRoute("model");
        setPrintMode(id === "model_current" ? "batch" : "single");
      } else if (id.startsWith("settings_")) {
        switchMainRoute("settings");
        setActiveSettingsSubTab(id.slice(9));
      } else {
        switchMainRoute(id as MainTab);
      }
    },
    [switchMainRoute, setPrintMode, setActiveSettingsSubTab],
  );

  // Recognition then starts through the visit rule of the current-document page.
  const openCurrentDocumentAndRecognize = useCallback(() => openWorkspaceDestination("model_current"), [openWorkspaceDestination]);

  const handleChooseWorkflow = useCallback(
    (choice: WorkflowChoice | "" | null | undefined) => {
      if (!choice) return;
      const flow = Object.prototype.hasOwnProperty.call(WORKFLOWS, choice) ? WORKFLOWS[choice] : undefined;
      if (flow) {
        setActiveTab(flow.tab);
        if (flow.printMode) setPrintMode(flow.printMode);
      }
      const toast = flow ? localText(workflowTexts, choice as WorkflowChoice, lang.current ?? "zh") : "";
      effects.current.chooseWorkflow(choice, toast);
    },
    [setActiveTab, setPrintMode],
  );

  // Every page change other than home is remembered first; the print mode always.
  const { activeTab, printMode, activeSettingsSubTab } = fields;
  useEffect(() => {
    setNavigationPreferences((record) => {
      let next = record.lastModelPrintMode === printMode ? record : { ...record, lastModelPrintMode: printMode };
      const destination = destinationOf(activeTab, printMode, activeSettingsSubTab);
      if (destination && next.recentTabs[0] !== destination) next = recordRecentDestination(next, destination);
      return next;
    });
  }, [activeTab, printMode, activeSettingsSubTab]);
  const firstWrite = useRef(true);
  useEffect(() => {
    if (firstWrite.current) {
      firstWrite.current = false;
      if (readStored(WORKSPACE_NAVIGATION_KEY) === serializeNavigationPreferences(navigationPreferences)) return;
    }
    writeStored(WORKSPACE_NAVIGATION_KEY, serializeNavigationPreferences(navigationPreferences));
  }, [navigationPreferences]);

  return useMemo(
    (): RouteSlice => ({
      ...fields,
      navigationPreferences,
      switchMainRoute,
      openWorkspaceDestination,
      openCurrentDocumentAndRecognize,
      handleChooseWorkflow,
      ...{ [ROUTE_EFFECTS]: effects },
    }),
    [fields, navigationPreferences, switchMainRoute, openWorkspaceDestination, openCurrentDocumentAndRecognize, handleChooseWorkflow],
  );
}

/** Stores the remembered workflow choice; a storage failure changes nothing. */
export function rememberOnboardingChoice(): void {
  writeStored(ONBOARDING_COMPLETED_KEY, "true");
}
