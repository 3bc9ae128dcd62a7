import { useMemo, type ReactNode } from "react";

import { ClientConsole } from "./chrome/ClientConsole";
import { SystemSettingsContent, SystemSettingsProvider, type SystemSettingsValue } from "./settings/SystemSettingsContent";
import { ErrorBoundary } from "./widgets/ErrorBoundary";
import { useMainContentSync } from "./useMainContentSync";
import {
  BatchModelPrintPage,
  BatchModelPrintProvider,
  batchModelPrintKeys,
  ModelSpacePrintPage,
  ModelSpacePrintProvider,
  modelSpacePrintKeys,
  pageValuesOf,
  pickPageValues,
  PublishHistoryPage,
  PublishHistoryProvider,
  SheetSetPublishPage,
  SheetSetPublishProvider,
  useCadPrintResourceStore,
  useMainWindowContext,
  usePublishProgressStore,
  type MainWindowPageValues,
} from "../workspace";

function settingsValueOf(values: MainWindowPageValues, resources: Pick<SystemSettingsValue, "printerList" | "styleList" | "paperList">): SystemSettingsValue {
  return {
    activeSettingsSubTab: values.activeSettingsSubTab,
    setActiveSettingsSubTab: values.setActiveSettingsSubTab,
    lang: values.lang,
    setLang: values.setLang,
    isDarkMode: values.isDarkMode,
    setIsDarkMode: values.setIsDarkMode,
    triggerToast: values.triggerToast,
    setNamingRule: values.setNamingRule,
    ...resources,
    onPrinterChange: values.onPrinterChange,
    onStyleChange: values.setStyleVal,
    onPaperChange: values.setDefaultPaperSize,
    onSaveDirChange: values.setCustomOutputPath,
  };
}

/** Renders the page of the active tab, each inside its own error boundary. */
export function MainContentSwitcher() {
  const { state, currentClientId } = useMainWindowContext();
  const suspendBackgroundAnimations = usePublishProgressStore((s) => s.showPublishProgress);
  const printerList = useCadPrintResourceStore((s) => s.printerList);
  const styleList = useCadPrintResourceStore((s) => s.styleList);
  const paperList = useCadPrintResourceStore((s) => s.paperList);

  const values = useMemo(() => pageValuesOf(state, currentClientId), [state, currentClientId]);
  useMainContentSync(values, currentClientId);
  const page = state.activeTab === "model" ? `model-${state.printMode}` : state.activeTab;

  let content: ReactNode;
  switch (page) {
    case "model-batch":
      content = (
        <ModelSpacePrintProvider
          value={{
            ...pickPageValues(values, modelSpacePrintKeys),
            isPublishPreparing: values.isPrintOperationActive,
            suspendBackgroundAnimations,
          }}
        >
          <ModelSpacePrintPage />
        </ModelSpacePrintProvider>
      );
      break;
    case "model-single":
      content = (
        <BatchModelPrintProvider
          value={{
            ...pickPageValues(values, batchModelPrintKeys),
            isPublishPreparing: values.isPrintOperationActive,
            suspendBackgroundAnimations,
          }}
        >
          <BatchModelPrintPage />
        </BatchModelPrintProvider>
      );
      break;
    case "sheetset":
      content = (
        <SheetSetPublishProvider value={{ ...values, suspendBackgroundAnimations }}>
          <SheetSetPublishPage />
        </SheetSetPublishProvider>
      );
      break;
    case "settings":
      content = (
        <SystemSettingsProvider value={settingsValueOf(values, { printerList, styleList, paperList })}>
          <SystemSettingsContent />
        </SystemSettingsProvider>
      );
      break;
    case "history":
      content = (
        <PublishHistoryProvider value={values}>
          <PublishHistoryPage />
        </PublishHistoryProvider>
      );
      break;
    default:
      content = <ClientConsole />;
  }

  return (
    <div
      data-page={page}
      data-active-tab={state.activeTab}
      data-print-mode={state.printMode}
      data-settings-sub-tab={state.activeSettingsSubTab ?? ""}
      data-client-id={currentClientId}
      data-background-animations-paused={String(suspendBackgroundAnimations)}
    >
      <ErrorBoundary key={page}>{content}</ErrorBoundary>
    </div>
  );
}
