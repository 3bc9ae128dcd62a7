// The print settings live twice: in the main-window record and in the print-preferences
// store. This decides, field by field, which side's value both take. Pure.

export const SYNCED_PRINT_FIELDS = [
  "deviceVal",
  "styleVal",
  "defaultPaperSize",
  "outputMode",
  "namingRulesPool",
  "activeNamingRuleId",
  "namingRule",
  "customOutputPath",
] as const;

export type SyncedPrintField = (typeof SYNCED_PRINT_FIELDS)[number];
export type SyncedPrintValues = Record<SyncedPrintField, unknown>;

export interface PrintSyncInput {
  main: SyncedPrintValues;
  store: SyncedPrintValues;
  /** Both sides as they were left by the last sync; none on the first run. */
  last: SyncedPrintValues | null;
  /** First run only: fields the user edited since the page loaded keep the store's value. */
  editedSinceLoad(field: SyncedPrintField): boolean;
}

/**
 * First run: the main-window value, unless the field was edited since load. Later: the
 * main-window value only when it changed since the last sync while the store's did not.
 * Values are compared by identity.
 */
export function mergePrintSettings({ main, store, last, editedSinceLoad }: PrintSyncInput): SyncedPrintValues {
  const merged = {} as SyncedPrintValues;
  for (const field of SYNCED_PRINT_FIELDS) {
    const takeMain = last === null
      ? !editedSinceLoad(field)
      : main[field] !== last[field] && store[field] === last[field];
    merged[field] = takeMain ? main[field] : store[field];
  }
  return merged;
}

/** The fields whose merged value differs from the side's own. */
export function changedFields(side: SyncedPrintValues, merged: SyncedPrintValues): SyncedPrintField[] {
  return SYNCED_PRINT_FIELDS.filter((field) => side[field] !== merged[field]);
}
