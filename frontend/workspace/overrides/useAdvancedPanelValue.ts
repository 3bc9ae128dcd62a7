// The advanced panel's context value: the page's printer and lists beside the override
// store and the print preferences.
import { useMemo } from "react";

import type { PaperRecord } from "../../plot/types";
import { usePrintPreferencesStore } from "../preferences/printPreferencesStore";
import type { AdvancedConfigPanelValue } from "./AdvancedConfigPanelContent";
import { usePublishOverrideStore } from "./publishOverrideStore";

export interface AdvancedPanelInput {
  open: boolean;
  lang: string;
  printer: string;
  styleList: readonly string[];
  paperList: readonly PaperRecord[];
  close(): void;
  triggerToast(type: string, message: string): void;
}

export function useAdvancedPanelValue(input: AdvancedPanelInput): AdvancedConfigPanelValue {
  const selectedStyle = usePublishOverrideStore((s) => s.styleOverride);
  const selectedPaper = usePublishOverrideStore((s) => s.paperOverride);
  const activeRuleId = usePrintPreferencesStore((s) => s.defaultNamingRuleIds.model);
  const namingRule = usePrintPreferencesStore((s) => s.namingRule);
  const rulePool = usePrintPreferencesStore((s) => s.namingRulesPool);
  const outputMode = usePrintPreferencesStore((s) => s.outputMode);
  const { open, lang, printer, styleList, paperList, close, triggerToast } = input;
  return useMemo(
    () => ({ open, lang, printer, selectedStyle, selectedPaper, activeRuleId, namingRule, rulePool, outputMode, styleList, paperList, close, triggerToast }),
    [open, lang, printer, selectedStyle, selectedPaper, activeRuleId, namingRule, rulePool, outputMode, styleList, paperList, close, triggerToast],
  );
}
