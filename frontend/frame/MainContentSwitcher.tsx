import { useMemo, type ReactNode } from "react";

import { ClientConsole } from "./chrome/ui";
import type { SystemSettingsValue } from "./settings";
import { SystemSettingsContent, SystemSettingsProvider } from "./settings/ui";
import { ErrorBoundary } from "./widgets/ErrorBoundary";
import { mainContentSyncKeys, useMainContentSync } from "./useMainContentSync";
import {
  pageValuesOf,
  pickPageValues,
  useCadPrintResourceStore,
  useMainWindow,
  useMainWindowRecord,
  usePublishProgressStore,
  type MainWindowPageValues,
} from "../workspace";
import {
  BatchModelPrintPage,
  BatchModelPrintProvider,
  batchModelPrintKeys,
  ModelSpacePrintPage,
  ModelSpacePrintProvider,
  modelSpacePrintKeys,
  PublishHistoryPage,
  PublishHistoryProvider,
  publishHistoryKeys,
  SheetSetPublishPage,
  SheetSetPublishProvider,
  sheetSetPublishKeys,
} from "../workspace/ui";

/** The page values the settings pages read. */
const settingsPageKeys = [
  "activeSettingsSubTab", "setActiveSettingsSubTab", "lang", "setLang", "isDarkMode", "setIsDarkMode", "triggerToast",
  "setNamingRule", "onPrinterChange", "setStyleVal", "setDefaultPaperSize", "setCustomOutputPath",
] as const satisfies readonly (keyof MainWindowPageValues)[];

function settingsValueOf(values: Pick<MainWindowPageValues, (typeof settingsPageKeys)[number]>, resources: Pick<SystemSettingsValue, "printerList" | "styleList" | "paperList">): SystemSettingsValue {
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

type PageKey = keyof MainWindowPageValues;

/**
 * The listed page values of the record: the page re-renders only when one of them changes.
 * The printer callback is bound to the print settings, so it is taken from those.
 */
function usePageValues<const K extends PageKey>(keys: readonly K[]): Pick<MainWindowPageValues, K> {
  const picked = useMainWindow(({ state, currentClientId }) => {
    const values = pageValuesOf(state, currentClientId);
    const out = {} as Record<string, unknown>;
    for (const key of keys) out[key] = key === "onPrinterChange" ? state.printSettings : values[key];
    return out;
  });
  return useMemo(() => {
    if (!keys.includes("onPrinterChange" as K)) return picked as Pick<MainWindowPageValues, K>;
    const settings = picked.onPrinterChange as MainWindowPageValues["printSettings"] | undefined;
    return { ...picked, onPrinterChange: (name: string) => settings?.selectPrinter(name) } as unknown as Pick<MainWindowPageValues, K>;
  }, [picked, keys]);
}

/** Keeps the record and the window's stores in step, comparing both within one render. */
function ContentSync() {
  const { state, currentClientId } = useMainWindowRecord();
  const values = useMemo(() => pickPageValues(pageValuesOf(state, currentClientId), mainContentSyncKeys), [state, currentClientId]);
  useMainContentSync(values, currentClientId);
  return null;
}

const currentDocumentKeys = [...modelSpacePrintKeys, "isPrintOperationActive"] as const;
const multiDrawingKeys = [...batchModelPrintKeys, "isPrintOperationActive"] as const;

/** A publish page's values: its own keys, whether a run holds the window, and the animation pause. */
function usePublishPageValues<const K extends PageKey>(keys: readonly (K | "isPrintOperationActive")[], suspendBackgroundAnimations: boolean) {
  const values = usePageValues(keys);
  return { ...values, isPublishPreparing: values.isPrintOperationActive, suspendBackgroundAnimations };
}

function CurrentDocumentMount({ suspendBackgroundAnimations }: { suspendBackgroundAnimations: boolean }) {
  return (
    <ModelSpacePrintProvider value={usePublishPageValues(currentDocumentKeys, suspendBackgroundAnimations)}>
      <ModelSpacePrintPage />
    </ModelSpacePrintProvider>
  );
}

function MultiDrawingMount({ suspendBackgroundAnimations }: { suspendBackgroundAnimations: boolean }) {
  return (
    <BatchModelPrintProvider value={usePublishPageValues(multiDrawingKeys, suspendBackgroundAnimations)}>
      <BatchModelPrintPage />
    </BatchModelPrintProvider>
  );
}

function SheetSetMount({ suspendBackgroundAnimations }: { suspendBackgroundAnimations: boolean }) {
  const values = usePageValues(sheetSetPublishKeys);
  return (
    <SheetSetPublishProvider value={{ ...values, suspendBackgroundAnimations }}>
      <SheetSetPublishPage />
    </SheetSetPublishProvider>
  );
}

function SettingsMount() {
  const printerList = useCadPrintResourceStore((s) => s.printerList);
  const styleList = useCadPrintResourceStore((s) => s.styleList);
  const paperList = useCadPrintResourceStore((s) => s.paperList);
  const values = usePageValues(settingsPageKeys);
  return (
    <SystemSettingsProvider value={settingsValueOf(values, { printerList, styleList, paperList })}>
      <SystemSettingsContent />
    </SystemSettingsProvider>
  );
}

function HistoryMount() {
  const values = usePageValues(publishHistoryKeys);
  return (
    <PublishHistoryProvider value={values}>
      <PublishHistoryPage />
    </PublishHistoryProvider>
  );
}

/** Renders the page of the active tab, each inside its own error boundary. */
export function MainContentSwitcher() {
  const view = useMainWindow(({ state, currentClientId }) => ({
    activeTab: state.activeTab,
    printMode: state.printMode,
    activeSettingsSubTab: state.activeSettingsSubTab,
    currentClientId,
  }));
  const suspendBackgroundAnimations = usePublishProgressStore((s) => s.showPublishProgress);
  const page = view.activeTab === "model" ? `model-${view.printMode}` : view.activeTab;

  let content: ReactNode;
  switch (page) {
    case "model-batch":
      content = <CurrentDocumentMount suspendBackgroundAnimations={suspendBackgroundAnimations} />;
      break;
    case "model-single":
      content = <MultiDrawingMount suspendBackgroundAnimations={suspendBackgroundAnimations} />;
      break;
    case "sheetset":
      content = <SheetSetMount suspendBackgroundAnimations={suspendBackgroundAnimations} />;
      break;
    case "settings":
      content = <SettingsMount />;
      break;
    case "history":
      content = <HistoryMount />;
      break;
    default:
      content = <ClientConsole />;
  }

  return (
    <div
      data-page={page}
      data-active-tab={view.activeTab}
      data-print-mode={view.printMode}
      data-settings-sub-tab={view.activeSettingsSubTab ?? ""}
      data-client-id={view.currentClientId}
      data-background-animations-paused={String(suspendBackgroundAnimations)}
    >
      <ContentSync />
      <ErrorBoundary key={page}>{content}</ErrorBoundary>
    </div>
  );
}
