import { useMemo, useRef, type RefObject } from "react";

import { useStateRecord, type StateRecord } from "../../../frame/lib/stateRecord";
import type { NamingRule, OutputMode } from "../../preferences/namingRule";
import { noopAsync } from "./noop";

interface PrintDefaultFields {
  deviceVal: string;
  styleVal: string;
  defaultPaperSize: string;
  customOutputPath: string;
  outputPathsHistory: string[];
  outputMode: OutputMode;
  namingRulesPool: NamingRule[];
  activeNamingRuleId: string;
  /** The file formula of the active model rule. */
  namingRule: string;
  isApplyingConfig: boolean;
  isSavingSettings: boolean;
  showPathHistoryDropdown: boolean;
  showPathSelectorPopover: boolean;
}

export type PrintDefaultsSlice = StateRecord<PrintDefaultFields> & {
  fetchTemplates(): Promise<void>;
  pathHistoryRef: RefObject<HTMLDivElement | null>;
  pathSelectorRef: RefObject<HTMLDivElement | null>;
};

export function initialPrintDefaultFields(): PrintDefaultFields {
  return {
    deviceVal: "DWG To PDF.pc3",
    styleVal: "monochrome.ctb",
    defaultPaperSize: "",
    customOutputPath: "",
    outputPathsHistory: [],
    outputMode: "single",
    namingRulesPool: [],
    activeNamingRuleId: "",
    namingRule: "",
    isApplyingConfig: false,
    isSavingSettings: false,
    showPathHistoryDropdown: false,
    showPathSelectorPopover: false,
  };
}

export function usePrintDefaultsSlice(): PrintDefaultsSlice {
  const fields = useStateRecord(initialPrintDefaultFields);
  const pathHistoryRef = useRef<HTMLDivElement | null>(null);
  const pathSelectorRef = useRef<HTMLDivElement | null>(null);
  return useMemo(() => ({ ...fields, fetchTemplates: noopAsync, pathHistoryRef, pathSelectorRef }), [fields]);
}
