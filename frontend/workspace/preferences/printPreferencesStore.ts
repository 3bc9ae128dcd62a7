// The print defaults of the workspace, the output-folder history and the naming-rule pool.
// In memory only: the Plot service keeps the defaults and the templates.
import { create } from "zustand";

import type { NamingRule, OutputMode, PublishTarget } from "./namingRule";

type Update<T> = T | ((current: T) => T);

export interface PrintPreferencesFields {
  customOutputPath: string;
  /** Newest first, no length limit. */
  outputPathsHistory: string[];
  deviceVal: string;
  defaultPaperSize: string;
  styleVal: string;
  outputMode: OutputMode;
  namingRulesPool: NamingRule[];
  defaultNamingRuleIds: Record<PublishTarget, string>;
  /** Always the model default's id. */
  activeNamingRuleId: string;
  /** The file formula of the active rule. */
  namingRule: string;
  showOnboarding: boolean;
  isSavingSettings: boolean;
  isApplyingConfig: boolean;
}

export interface PrintPreferencesState extends PrintPreferencesFields {
  setCustomOutputPath(path: string): void;
  setOutputPathsHistory(update: Update<string[]>): void;
  setDeviceVal(device: string): void;
  setDefaultPaperSize(paper: string): void;
  setStyleVal(style: string): void;
  setOutputMode(mode: OutputMode): void;
  setNamingRulesPool(update: Update<NamingRule[]>): void;
  setDefaultNamingRuleIds(ids: Record<PublishTarget, string>): void;
  setNamingRule(formula: string): void;
  setShowOnboarding(flag: boolean): void;
  setIsSavingSettings(flag: boolean): void;
  setIsApplyingConfig(flag: boolean): void;
  /** Sets the active id and the model default id together. */
  setActiveNamingRuleId(id: string): void;
  addOutputPathToHistory(path: string): void;
  removeOutputPathFromHistory(path: string): void;
  /** Merges the given fields; an active rule id also becomes the model default. */
  hydrateSettings(patch: Partial<PrintPreferencesFields>): void;
}

const apply = <T,>(update: Update<T>, current: T): T =>
  typeof update === "function" ? (update as (c: T) => T)(current) : update;

export const usePrintPreferencesStore = create<PrintPreferencesState>()((set) => ({
  customOutputPath: "",
  outputPathsHistory: [],
  deviceVal: "",
  defaultPaperSize: "",
  styleVal: "",
  outputMode: "single",
  namingRulesPool: [],
  defaultNamingRuleIds: { model: "", sheetset: "" },
  activeNamingRuleId: "",
  namingRule: "",
  showOnboarding: true,
  isSavingSettings: false,
  isApplyingConfig: false,
  setCustomOutputPath: (customOutputPath) => set({ customOutputPath }),
  setOutputPathsHistory: (update) => set((s) => ({ outputPathsHistory: apply(update, s.outputPathsHistory) })),
  setDeviceVal: (deviceVal) => set({ deviceVal }),
  setDefaultPaperSize: (defaultPaperSize) => set({ defaultPaperSize }),
  setStyleVal: (styleVal) => set({ styleVal }),
  setOutputMode: (outputMode) => set({ outputMode }),
  setNamingRulesPool: (update) => set((s) => ({ namingRulesPool: apply(update, s.namingRulesPool) })),
  setDefaultNamingRuleIds: (defaultNamingRuleIds) => set({ defaultNamingRuleIds }),
  setNamingRule: (namingRule) => set({ namingRule }),
  setShowOnboarding: (showOnboarding) => set({ showOnboarding }),
  setIsSavingSettings: (isSavingSettings) => set({ isSavingSettings }),
  setIsApplyingConfig: (isApplyingConfig) => set({ isApplyingConfig }),
  setActiveNamingRuleId: (id) =>
    set((s) => ({ activeNamingRuleId: id, defaultNamingRuleIds: { ...s.defaultNamingRuleIds, model: id } })),
  addOutputPathToHistory: (path) =>
    set((s) => {
      const trimmed = path.trim();
      if (!trimmed) return s;
      return { outputPathsHistory: [trimmed, ...s.outputPathsHistory.filter((p) => p !== trimmed)] };
    }),
  removeOutputPathFromHistory: (path) =>
    set((s) => ({ outputPathsHistory: s.outputPathsHistory.filter((p) => p !== path) })),
  hydrateSettings: (patch) =>
    set((s) =>
      patch.activeNamingRuleId === undefined
        ? patch
        : {
            ...patch,
            defaultNamingRuleIds: {
              ...(patch.defaultNamingRuleIds ?? s.defaultNamingRuleIds),
              model: patch.activeNamingRuleId,
            },
          },
    ),
}));
