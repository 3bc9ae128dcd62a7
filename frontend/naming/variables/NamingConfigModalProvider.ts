// What the rule editor hands its variable drawer.
import { createRequiredContext } from "../../frame/lib/requiredContext";
import type { LocaleCode } from "../../frame/messages/locale";
import type { NamingVariable, NamingVariableCategory } from "../engine/catalogue";

export interface NamingConfigModalValue {
  lang: LocaleCode;
  t(key: string, values?: Record<string, string | number>): string;
  sysSearch: string;
  setSysSearch(text: string): void;
  activeVariableTab: "system" | "block";
  setActiveVariableTab(tab: "system" | "block"): void;
  selectedBlockId: string;
  setSelectedBlockId(id: string): void;
  onInsertVariable(token: string): void;
  variableCategories: readonly NamingVariableCategory[];
  allVariables: readonly NamingVariable[];
  variablesLoading: boolean;
  publishTarget: string;
  clientId: string;
}

const context = createRequiredContext<NamingConfigModalValue>(
  "NamingConfigModalProvider",
  "VariableLibrary must be used within NamingConfigModalProvider",
);

export const NamingConfigModalProvider = context.Provider;
export const useNamingConfigModal = context.useRequired;
