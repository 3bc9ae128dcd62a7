// The print defaults of the workspace, the output-folder history and the naming-rule pool.
// In memory only: the Plot service keeps the defaults and the templates.
import { create } from "zustand";

import { mapTemplatesToRules, type NamingTemplate } from "../../naming";
import { apiDeleteTemplate, apiGetAllTemplates, apiResetNamingTemplates, apiSetDefaultTemplate } from "../../plot/requests";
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
  /** Makes the rule its target's default at once and stores it; a failure restores the previous defaults. */
  setDefaultNamingRule(target: PublishTarget, id: string): Promise<boolean>;
  /** Replaces the pool and the defaults by the stored templates; a failure leaves them empty. */
  fetchTemplates(): Promise<void>;
  /** Restores the built-in rules of both targets; false, and nothing changed, unless both get a default. */
  resetNamingRules(): Promise<boolean>;
  /** Deletes the stored rule and drops it from the pool; the default ids stay. */
  deleteNamingRule(id: string): Promise<boolean>;
}

const targetOf = (rule: NamingRule): PublishTarget => (rule.publishTarget === "sheetset" ? "sheetset" : "model");

function withDefaults(pool: NamingRule[], ids: Record<PublishTarget, string>): NamingRule[] {
  return pool.map((rule) => ({ ...rule, isDefault: rule.id === ids[targetOf(rule)] }));
}

const apply = <T,>(update: Update<T>, current: T): T =>
  typeof update === "function" ? (update as (c: T) => T)(current) : update;

export const usePrintPreferencesStore = create<PrintPreferencesState>()((set, get) => ({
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
  setDefaultNamingRule: async (target, id) => {
    const before = get();
    const rule = before.namingRulesPool.find((r) => r.id === id);
    if (!rule || targetOf(rule) !== target) return false;
    const previous = before.defaultNamingRuleIds;
    const next = { ...previous, [target]: id };
    set((s) => ({
      defaultNamingRuleIds: next,
      namingRulesPool: s.namingRulesPool.map((r) => (targetOf(r) === target ? { ...r, isDefault: r.id === id } : r)),
      ...(target === "model" ? { activeNamingRuleId: id, namingRule: rule.formula } : {}),
    }));
    if (await apiSetDefaultTemplate(id)) return true;
    set((s) => ({
      defaultNamingRuleIds: previous,
      activeNamingRuleId: previous.model,
      namingRule: s.namingRulesPool.find((r) => r.id === previous.model)?.formula ?? "",
      namingRulesPool: withDefaults(s.namingRulesPool, previous),
    }));
    return false;
  },
  fetchTemplates: async () => {
    const list = await apiGetAllTemplates();
    // A failed load keeps the rules already shown: an empty list would tell the user they have
    // none, while the service only failed to answer this once.
    if (list) set(mapTemplatesToRules(list as unknown as NamingTemplate[]));
  },
  resetNamingRules: async () => {
    const list = (await apiResetNamingTemplates()) as unknown as NamingTemplate[] | null;
    if (!list) return false;
    const hasDefault = (target: PublishTarget) =>
      list.some((t) => (t.publishTarget === "sheetset" ? "sheetset" : "model") === target && t.isDefault === true);
    if (!hasDefault("model") || !hasDefault("sheetset")) return false;
    set(mapTemplatesToRules(list));
    return true;
  },
  deleteNamingRule: async (id) => {
    if (!(await apiDeleteTemplate(id))) return false;
    set((s) => ({ namingRulesPool: s.namingRulesPool.filter((r) => r.id !== id) }));
    return true;
  },
}));
