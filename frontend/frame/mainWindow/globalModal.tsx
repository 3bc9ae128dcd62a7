import { createRequiredContext } from "../lib/requiredContext";
import type { MainWindowState } from "../../workspace";

type LayerRecord = MainWindowState & { clientId: string };

/** What the members of the dialog layer read of the main-window record and the client id. */
export const globalModalKeys = [
  "activeTab", "appVersion", "clientId", "closeDocumentMismatch", "documentMismatch", "dstImporting",
  "handleAbortPublish", "handleChooseWorkflow", "handleClosePublishProgress", "isDockCollapsed", "isRefreshing",
  "lang", "mainWindowRef", "onboardingRemember", "openWorkspaceDestination", "printMode", "quickSearchQuery",
  "refreshDocumentAfterMismatch", "releaseDate", "resultsInfo", "selectedOnboardingCard", "selectedQuickIndex",
  "setActiveTab", "setIsDockCollapsed", "setOnboardingRemember", "setPrintMode", "setQuickSearchQuery",
  "setSelectedOnboardingCard", "setSelectedQuickIndex", "setShowAboutModal", "setShowLoginBlocker",
  "setShowOnboarding", "setShowQuickCommandBar", "setShowResultsReportModal", "setShowResultsToast", "setToast",
  "showAboutModal", "showLoginBlocker", "showOnboarding", "showQuickCommandBar", "showResultsReportModal",
  "showResultsToast", "toast", "triggerToast",
] as const satisfies readonly (keyof LayerRecord)[];

export type GlobalModalValue = Pick<LayerRecord, (typeof globalModalKeys)[number]>;

const globalModal = createRequiredContext<GlobalModalValue>(
  "GlobalModalProvider",
  "Global modal components must be used within GlobalModalProvider",
);

export const GlobalModalProvider = globalModal.Provider;
export const useGlobalModal = globalModal.useRequired;
