// The state line of the sheet-set publish capsule. Pure.
export type SheetSetCapsuleLine =
  | { key: "completed"; busy: false }
  | { key: "checking" | "publishing"; busy: true }
  | { key: "disabled" | "publishNow"; busy: false }
  | { key: "publishSelected"; busy: false; count: number };

export interface SheetSetCapsuleInput {
  publishSuccess: boolean;
  printEntryPhase: string | null | undefined;
  isPublishDisabled: boolean;
  selectedCount: number;
}

export function sheetSetCapsuleLine(s: SheetSetCapsuleInput): SheetSetCapsuleLine {
  if (s.publishSuccess) return { key: "completed", busy: false };
  if (s.printEntryPhase === "preparing") return { key: "checking", busy: true };
  if (s.printEntryPhase === "printing") return { key: "publishing", busy: true };
  if (s.isPublishDisabled) return { key: "disabled", busy: false };
  if (s.selectedCount === 0) return { key: "publishNow", busy: false };
  return { key: "publishSelected", busy: false, count: s.selectedCount };
}
