import { readStored } from "../lib/storage";
import { ONBOARDING_COMPLETED_KEY } from "../lib/storageKeys";
import { useStateRecord, type StateRecord } from "../lib/stateRecord";
import type { WorkflowChoice } from "./routeSlice";

export interface QuickFields {
  isDockCollapsed: boolean;
  showQuickCommandBar: boolean;
  quickSearchQuery: string;
  selectedQuickIndex: number;
  showOnboarding: boolean;
  onboardingRemember: boolean;
  selectedOnboardingCard: WorkflowChoice | null;
}

export type QuickSlice = StateRecord<QuickFields>;

/** The first-run chooser shows unless a remembered choice is stored (also when storage fails). */
export function initialQuickFields(onboardingCompleted: string | null): QuickFields {
  return {
    isDockCollapsed: true,
    showQuickCommandBar: false,
    quickSearchQuery: "",
    selectedQuickIndex: 0,
    showOnboarding: onboardingCompleted !== "true",
    onboardingRemember: true,
    selectedOnboardingCard: null,
  };
}

/**
 * The app root always opens the main view on a given first tab, which hides the chooser at
 * once; the chooser offers itself on the first home entry of the window instead.
 */
export function useQuickSlice(): QuickSlice {
  return useStateRecord((): QuickFields => ({ ...initialQuickFields(readStored(ONBOARDING_COMPLETED_KEY)), showOnboarding: false }));
}
