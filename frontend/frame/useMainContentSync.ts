// The page switcher keeps the main-window record and the window's stores in step: the
// client, store toasts, language and dark mode, and the print settings.
import { useEffect, useRef } from "react";
import { useShallow } from "zustand/react/shallow";

import { useAppUIStore } from "./appearance/appUIStore";
import { localeFromShortCode, shortLanguageCode } from "./messages/locale";
import { changedFields, mergePrintSettings, SYNCED_PRINT_FIELDS, type SyncedPrintField, type SyncedPrintValues } from "./printSettingsSync";
import {
  printSettingsAutosave,
  usePrintPreferencesStore,
  type AutosaveField,
  type MainWindowPageValues,
  type PrintPreferencesFields,
} from "../workspace";

/** The autosave field behind each print default that the user edits on the settings page. */
const AUTOSAVE_FIELD: Partial<Record<SyncedPrintField, AutosaveField>> = {
  deviceVal: "printer",
  styleVal: "style",
  defaultPaperSize: "paper",
  outputMode: "outputMode",
  customOutputPath: "saveDir",
};

const editedSinceLoad = (field: SyncedPrintField) => {
  const autosaveField = AUTOSAVE_FIELD[field];
  return autosaveField !== undefined &&
    (printSettingsAutosave.isDirty(autosaveField) || printSettingsAutosave.getFieldRevision(autosaveField) > 0);
};

const SETTER: Record<SyncedPrintField, keyof MainWindowPageValues> = {
  deviceVal: "setDeviceVal",
  styleVal: "setStyleVal",
  defaultPaperSize: "setDefaultPaperSize",
  outputMode: "setOutputMode",
  namingRulesPool: "setNamingRulesPool",
  activeNamingRuleId: "setActiveNamingRuleId",
  namingRule: "setNamingRule",
  customOutputPath: "setCustomOutputPath",
};

function pick(source: object): SyncedPrintValues {
  const out = {} as SyncedPrintValues;
  for (const field of SYNCED_PRINT_FIELDS) out[field] = (source as Record<string, unknown>)[field];
  return out;
}

function useToastRelay(triggerToast: MainWindowPageValues["triggerToast"]) {
  const relayed = useRef<number | null>(null);
  const latest = useRef(triggerToast);
  latest.current = triggerToast;
  useEffect(() => {
    const relay = () => {
      const { toast, consumeToast } = useAppUIStore.getState();
      if (!toast.show || !toast.message || toast.id === relayed.current) return;
      relayed.current = toast.id;
      latest.current(toast.type, toast.message, toast.details);
      consumeToast(toast.id);
    };
    relay();
    return useAppUIStore.subscribe((s, prev) => {
      if (s.toast !== prev.toast) relay();
    });
  }, []);
}

interface AppearancePair {
  lang: string;
  isDarkMode: boolean;
}
const samePair = (a: AppearancePair, b: AppearancePair) => a.lang === b.lang && a.isDarkMode === b.isDarkMode;

function useAppearanceSync(values: MainContentSyncValues) {
  const storeLang = shortLanguageCode(useAppUIStore((s) => s.locale));
  const storeDark = useAppUIStore((s) => s.isDarkMode);
  const last = useRef<{ main: AppearancePair; store: AppearancePair } | null>(null);
  const { lang, isDarkMode, setLang, setIsDarkMode } = values;

  useEffect(() => {
    const main = { lang, isDarkMode };
    const store = { lang: storeLang, isDarkMode: storeDark };
    const merge = () => {
      useAppUIStore.getState().hydrateAppUI({ locale: localeFromShortCode(main.lang), isDarkMode: main.isDarkMode });
      last.current = { main, store: main };
    };
    if (last.current === null || !samePair(main, last.current.main)) {
      merge();
      return;
    }
    if (samePair(store, last.current.store)) return;
    if (store.lang !== main.lang) setLang(store.lang);
    if (store.isDarkMode !== main.isDarkMode) setIsDarkMode(store.isDarkMode);
    last.current = { main: store, store };
  }, [lang, isDarkMode, storeLang, storeDark, setLang, setIsDarkMode]);
}

function usePrintSettingsSync(values: MainContentSyncValues) {
  const storeValues = usePrintPreferencesStore(useShallow(pick));
  const last = useRef<SyncedPrintValues | null>(null);
  const latest = useRef(values);
  latest.current = values;
  const main = pick(values);
  const store = pick(storeValues);

  useEffect(() => {
    const merged = mergePrintSettings({ main, store, last: last.current, editedSinceLoad });
    last.current = merged;
    const storeChanges = changedFields(store, merged);
    if (storeChanges.length > 0) {
      const patch = Object.fromEntries(storeChanges.map((f) => [f, merged[f]])) as Partial<PrintPreferencesFields>;
      usePrintPreferencesStore.getState().hydrateSettings(patch);
    }
    const v = latest.current as unknown as Record<string, (value: unknown) => void>;
    for (const field of changedFields(main, merged)) {
      // An unset printer or style shows as its built-in default in the record; it is not pushed.
      if (merged[field] === "" && (field === "deviceVal" || field === "styleVal")) continue;
      v[SETTER[field]]?.(merged[field]);
      if (field === "deviceVal") latest.current.onPrinterChange(merged.deviceVal as string);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the effect runs when one synced field changes on either side; the rest is read through refs
  }, SYNCED_PRINT_FIELDS.flatMap((f) => [main[f], store[f]]));
}

/** The page values the sync reads and writes. */
export const mainContentSyncKeys = [
  "triggerToast", "lang", "isDarkMode", "setLang", "setIsDarkMode", "onPrinterChange",
  ...SYNCED_PRINT_FIELDS,
  "setDeviceVal", "setStyleVal", "setDefaultPaperSize", "setOutputMode", "setNamingRulesPool", "setActiveNamingRuleId",
  "setNamingRule", "setCustomOutputPath",
] as const satisfies readonly (keyof MainWindowPageValues)[];

export type MainContentSyncValues = Pick<MainWindowPageValues, (typeof mainContentSyncKeys)[number]>;

export function useMainContentSync(values: MainContentSyncValues, currentClientId: string): void {
  useEffect(() => {
    useAppUIStore.getState().hydrateAppUI({ clientId: currentClientId || "" });
  }, [currentClientId]);
  useToastRelay(values.triggerToast);
  useAppearanceSync(values);
  usePrintSettingsSync(values);
  // The CAD lists need no copy: the print-settings loader fills the CAD print resource store itself.
}
