import { useMemo, useRef, type ReactNode } from "react";

import { createGeneration } from "../lib/staleness";
import { settingsContext, type SystemSettingsContextValue, type SystemSettingsValue } from "./settingsContext";
import { usePrinterChange } from "./usePrinterChange";
import { usePrintSettingsInitialization } from "./usePrintSettingsInitialization";

/**
 * Provides the settings pages with the switcher's value, loads the print defaults for the
 * selected CAD client and owns the printer change (printer and paper saved together).
 */
export function SystemSettingsProvider({ value, children }: { value: SystemSettingsValue; children?: ReactNode }) {
  // Raised by each printer pick: a pick overtakes an older pick and a running initialisation.
  const printerChanges = useRef(createGeneration()).current;
  const isPrintSettingsInitializing = usePrintSettingsInitialization(printerChanges);
  const { onPrinterChange, isPaperListLoading } = usePrinterChange(printerChanges);
  const context = useMemo<SystemSettingsContextValue>(
    () => ({ ...value, isPrintSettingsInitializing, isPaperListLoading, onPrinterChange }),
    [value, isPrintSettingsInitializing, isPaperListLoading, onPrinterChange],
  );
  return <settingsContext.Provider value={context}>{children}</settingsContext.Provider>;
}
