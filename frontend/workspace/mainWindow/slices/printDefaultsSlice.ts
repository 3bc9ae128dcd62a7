import { useEffect, useMemo, useRef, useState, type Dispatch, type RefObject, type SetStateAction } from "react";

import { printSettingsAutosave } from "../../preferences/autosaveInstance";
import type { NamingRule, OutputMode } from "../../preferences/namingRule";
import { usePrintPreferencesStore } from "../../preferences/printPreferencesStore";
import type { PrintSettingsLoader } from "../../preferences/usePrintSettings";
import { useLatest } from "../useLatest";

type Setter<T> = Dispatch<SetStateAction<T>>;

export interface PrintDefaultsSlice {
  deviceVal: string;
  setDeviceVal: Setter<string>;
  styleVal: string;
  setStyleVal: Setter<string>;
  defaultPaperSize: string;
  setDefaultPaperSize: Setter<string>;
  customOutputPath: string;
  setCustomOutputPath: Setter<string>;
  outputPathsHistory: string[];
  setOutputPathsHistory: Setter<string[]>;
  outputMode: OutputMode;
  setOutputMode: Setter<OutputMode>;
  namingRulesPool: NamingRule[];
  setNamingRulesPool: Setter<NamingRule[]>;
  activeNamingRuleId: string;
  setActiveNamingRuleId: Setter<string>;
  /** The file formula of the active model rule. */
  namingRule: string;
  setNamingRule: Setter<string>;
  isApplyingConfig: boolean;
  setIsApplyingConfig: Setter<boolean>;
  isSavingSettings: boolean;
  setIsSavingSettings: Setter<boolean>;
  showPathHistoryDropdown: boolean;
  setShowPathHistoryDropdown: Setter<boolean>;
  showPathSelectorPopover: boolean;
  setShowPathSelectorPopover: Setter<boolean>;
  fetchTemplates(): Promise<void>;
  pathHistoryRef: RefObject<HTMLDivElement | null>;
  pathSelectorRef: RefObject<HTMLDivElement | null>;
}

export function initialPrintDefaultFields() {
  return {
    deviceVal: "DWG To PDF.pc3",
    styleVal: "monochrome.ctb",
    defaultPaperSize: "",
    customOutputPath: "",
    outputPathsHistory: [] as string[],
    outputMode: "single" as OutputMode,
    namingRulesPool: [] as NamingRule[],
    activeNamingRuleId: "",
    namingRule: "",
    isApplyingConfig: false,
    isSavingSettings: false,
    showPathHistoryDropdown: false,
    showPathSelectorPopover: false,
  };
}

const prefs = () => usePrintPreferencesStore.getState();
const resolve = <T,>(action: SetStateAction<T>, current: T): T =>
  typeof action === "function" ? (action as (c: T) => T)(current) : action;

/**
 * The window's mirror of the print defaults. Edits of the printer, style, paper, output
 * folder and output mode go through the print-settings loader and the autosave queue.
 */
export function usePrintDefaultsSlice(input: { printSettings: PrintSettingsLoader }): PrintDefaultsSlice {
  const store = usePrintPreferencesStore();
  const loader = useLatest(input.printSettings);
  const [showPathHistoryDropdown, setShowPathHistoryDropdown] = useState(false);
  const [showPathSelectorPopover, setShowPathSelectorPopover] = useState(false);
  const pathHistoryRef = useRef<HTMLDivElement | null>(null);
  const pathSelectorRef = useRef<HTMLDivElement | null>(null);

  // The naming templates are fetched once per window.
  useEffect(() => {
    void prefs().fetchTemplates();
  }, []);

  // A mouse press outside an open output-folder pop-up closes it; each is tested alone.
  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      const target = e.target as Node | null;
      if (pathHistoryRef.current && !pathHistoryRef.current.contains(target)) setShowPathHistoryDropdown(false);
      if (pathSelectorRef.current && !pathSelectorRef.current.contains(target)) setShowPathSelectorPopover(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, []);

  const setters = useMemo(
    () => ({
      setDeviceVal: (a: SetStateAction<string>) => loader.current.selectPrinter(resolve(a, prefs().deviceVal)),
      setStyleVal: (a: SetStateAction<string>) => loader.current.selectStyle(resolve(a, prefs().styleVal)),
      setDefaultPaperSize: (a: SetStateAction<string>) => loader.current.selectPaper(resolve(a, prefs().defaultPaperSize)),
      setCustomOutputPath: (a: SetStateAction<string>) => loader.current.setSaveDir(resolve(a, prefs().customOutputPath)),
      setOutputPathsHistory: (a: SetStateAction<string[]>) => prefs().setOutputPathsHistory(a),
      setOutputMode: (a: SetStateAction<OutputMode>) => {
        const mode = resolve(a, prefs().outputMode);
        prefs().setOutputMode(mode);
        printSettingsAutosave.enqueue({ outputMode: mode });
      },
      setNamingRulesPool: (a: SetStateAction<NamingRule[]>) => prefs().setNamingRulesPool(a),
      setActiveNamingRuleId: (a: SetStateAction<string>) => prefs().setActiveNamingRuleId(resolve(a, prefs().activeNamingRuleId)),
      setNamingRule: (a: SetStateAction<string>) => prefs().setNamingRule(resolve(a, prefs().namingRule)),
      setIsApplyingConfig: (a: SetStateAction<boolean>) => prefs().setIsApplyingConfig(resolve(a, prefs().isApplyingConfig)),
      setIsSavingSettings: (a: SetStateAction<boolean>) => prefs().setIsSavingSettings(resolve(a, prefs().isSavingSettings)),
      fetchTemplates: () => prefs().fetchTemplates(),
    }),
    [loader],
  );

  return useMemo(
    () => ({
      deviceVal: store.deviceVal || "DWG To PDF.pc3",
      styleVal: store.styleVal || "monochrome.ctb",
      defaultPaperSize: store.defaultPaperSize,
      customOutputPath: store.customOutputPath,
      outputPathsHistory: store.outputPathsHistory,
      outputMode: store.outputMode,
      namingRulesPool: store.namingRulesPool,
      activeNamingRuleId: store.activeNamingRuleId,
      namingRule: store.namingRule,
      isApplyingConfig: store.isApplyingConfig,
      isSavingSettings: store.isSavingSettings,
      showPathHistoryDropdown,
      setShowPathHistoryDropdown,
      showPathSelectorPopover,
      setShowPathSelectorPopover,
      pathHistoryRef,
      pathSelectorRef,
      ...setters,
    }),
    [store, showPathHistoryDropdown, showPathSelectorPopover, setters],
  );
}
