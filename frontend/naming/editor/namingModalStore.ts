// The naming-rule editor and its variable drawer, open from any screen.
import { create } from "zustand";

import { fieldSetters, type StoreSetters } from "../../frame/lib/storeSetters";
import { useAppUIStore } from "../../frame/appearance/appUIStore";
import { builtInRuleText, type RuleText } from "../engine/rules";
import {
  namingVariableCatalogue,
  namingVariableCategories,
  publishTargetOf,
  type NamingVariable,
  type NamingVariableCategory,
} from "../engine/catalogue";

export type PublishTarget = "model" | "sheetset";
export type FormulaField = "path" | "formula" | "mergePath" | "mergeFormula" | "mergeLabel";

/** A rule as the editor receives it; its full shape comes with the rules library. */
export type EditedNamingRule = { id: string } & Record<string, unknown>;
export type { NamingVariable, NamingVariableCategory };

export interface NamingModalFields {
  showNamingConfigModal: boolean;
  editingRule: EditedNamingRule | null;
  editingRuleOpenedText: RuleText | null;
  ruleName: string;
  ruleDescription: string;
  rulePublishTarget: PublishTarget;
  publishTargetLocked: boolean;
  ruleFormula: string;
  rulePathFormula: string;
  ruleMergeFormula: string;
  ruleMergePathFormula: string;
  ruleMergeLabelFormula: string;
  ruleRootSheetsAsSingle: boolean;
  ruleFallback: string;
  activeFormulaField: FormulaField | null;
  activeModalTab: "single" | "merge";
  activeVariableTab: "system" | "block";
  selectedBlockId: string;
  blockSearch: string;
  sysSearch: string;
  showVariableSelector: boolean;
  isExtractingBlock: boolean;
  variableCategories: NamingVariableCategory[];
  allVariables: NamingVariable[];
  variablesLoading: boolean;
  sheetSetVariables: NamingVariable[];
  blockVariables: NamingVariable[];
  onRuleCreated: ((rule: EditedNamingRule) => void) | null;
}

export interface OpenCreateOptions {
  publishTarget: PublishTarget;
  onCreated?: ((rule: EditedNamingRule) => void) | null;
}

export interface NamingModalState extends NamingModalFields, StoreSetters<NamingModalFields> {
  /** Hides the editor and its drawer and forgets the block scan and the creation callback. */
  close(): void;
  /** Opens an empty editor for a new rule of that target. */
  openCreate(options: OpenCreateOptions): void;
  /** Opens the editor on a stored rule, with a built-in rule's texts in the UI language. */
  openEdit(rule: EditedNamingRule): void;
  /** Hands a created rule to whoever opened the editor, once. */
  completeCreate(rule: EditedNamingRule): void;
  /** The catalogue plus the run-time entries of a DST import and a block scan. */
  fetchVariables(): void;
}

const text = (value: unknown) => (typeof value === "string" ? value : "");
const runtimeOf = (v: NamingVariable, flag: "runtimeBlock" | "runtimeSheetSet") => v[flag] === true;

/** The editor's defaults; the variable catalogue comes with the variable library. */
export function initialNamingModalFields(): NamingModalFields {
  return {
    showNamingConfigModal: false,
    editingRule: null,
    editingRuleOpenedText: null,
    ruleName: "",
    ruleDescription: "",
    rulePublishTarget: "model",
    publishTargetLocked: false,
    ruleFormula: "",
    rulePathFormula: "",
    ruleMergeFormula: "",
    ruleMergePathFormula: "",
    ruleMergeLabelFormula: "",
    ruleRootSheetsAsSingle: false,
    ruleFallback: "NULL",
    activeFormulaField: null,
    activeModalTab: "single",
    activeVariableTab: "system",
    selectedBlockId: "",
    blockSearch: "",
    sysSearch: "",
    showVariableSelector: false,
    isExtractingBlock: false,
    variableCategories: [...namingVariableCategories],
    allVariables: [...namingVariableCatalogue],
    variablesLoading: false,
    sheetSetVariables: [],
    blockVariables: [],
    onRuleCreated: null,
  };
}

export const useNamingModalStore = create<NamingModalState>()((set, get) => {
  const initial = initialNamingModalFields();
  const close = () =>
    set((s) => ({
      showNamingConfigModal: false,
      showVariableSelector: false,
      activeFormulaField: null,
      selectedBlockId: "",
      blockSearch: "",
      activeVariableTab: "system",
      isExtractingBlock: false,
      blockVariables: [],
      allVariables: s.allVariables.filter((v) => !s.blockVariables.includes(v)),
      onRuleCreated: null,
    }));
  return {
    ...initial,
    ...fieldSetters<NamingModalFields>(set, initial),
    setShowNamingConfigModal: (open) => (open ? set({ showNamingConfigModal: true }) : get().close()),
    setRulePublishTarget: (target) => {
      if (!get().publishTargetLocked) set({ rulePublishTarget: target });
    },
    setSheetSetVariables: (list) =>
      set((s) => ({ sheetSetVariables: list, allVariables: [...s.allVariables.filter((v) => !runtimeOf(v, "runtimeSheetSet")), ...list] })),
    setBlockVariables: (list) =>
      set((s) => ({ blockVariables: list, allVariables: [...s.allVariables.filter((v) => !runtimeOf(v, "runtimeBlock")), ...list] })),
    close,
    openCreate: ({ publishTarget, onCreated }) =>
      set({
        ...initialNamingModalFields(),
        showNamingConfigModal: true,
        rulePublishTarget: publishTarget,
        publishTargetLocked: true,
        onRuleCreated: onCreated ?? null,
      }),
    openEdit: (rule) => {
      const opened = builtInRuleText(rule as Parameters<typeof builtInRuleText>[0], useAppUIStore.getState().locale);
      set((s) => ({
        editingRule: rule,
        editingRuleOpenedText: opened,
        ruleName: opened.name,
        ruleDescription: opened.description,
        rulePublishTarget: publishTargetOf(rule.publishTarget),
        publishTargetLocked: true,
        ruleFormula: text(rule.formula),
        rulePathFormula: text(rule.pathFormula),
        ruleMergeFormula: text(rule.mergeFormula),
        ruleMergePathFormula: text(rule.mergePathFormula),
        ruleMergeLabelFormula: text(rule.mergeLabelFormula),
        ruleRootSheetsAsSingle: rule.rootSheetsAsSingle === true,
        ruleFallback: text(rule.fallback) || "NULL",
        activeModalTab: rule.outputMode === "merge" ? "merge" : "single",
        activeFormulaField: null,
        activeVariableTab: "system",
        selectedBlockId: "",
        blockSearch: "",
        sysSearch: "",
        blockVariables: [],
        allVariables: s.allVariables.filter((v) => !runtimeOf(v, "runtimeBlock")),
        showVariableSelector: false,
        showNamingConfigModal: true,
      }));
    },
    completeCreate: (rule) => {
      const callback = get().onRuleCreated;
      set({ onRuleCreated: null });
      callback?.(rule);
    },
    fetchVariables: () =>
      set((s) => ({
        variableCategories: [...namingVariableCategories],
        allVariables: [...namingVariableCatalogue, ...s.sheetSetVariables, ...s.blockVariables],
        variablesLoading: false,
      })),
  };
});
