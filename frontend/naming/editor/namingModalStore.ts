// The naming-rule editor and its variable drawer, open from any screen.
import { create } from "zustand";

import { fieldSetters, type StoreSetters } from "../../frame/lib/storeSetters";

export type PublishTarget = "model" | "sheetset";
export type FormulaField = "path" | "formula" | "mergePath" | "mergeFormula" | "mergeLabel";

/** A rule as the editor receives it; its full shape comes with the rules library. */
export type EditedNamingRule = { id: string } & Record<string, unknown>;
export type NamingVariable = { id: string } & Record<string, unknown>;
export type NamingVariableCategory = { id: string } & Record<string, unknown>;

export interface NamingModalFields {
  showNamingConfigModal: boolean;
  editingRule: EditedNamingRule | null;
  editingRuleOpenedText: Record<string, unknown> | null;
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

export interface NamingModalState extends NamingModalFields, StoreSetters<NamingModalFields> {
  /** Hides the editor and its drawer and forgets the block scan and the creation callback. */
  close(): void;
}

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
    variableCategories: [],
    allVariables: [],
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
    close,
  };
});
