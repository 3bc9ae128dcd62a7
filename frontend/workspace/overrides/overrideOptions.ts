// The choices of the advanced print panel: style and paper options, the rules offered per
// output mode, mode changes and the drop-down placement. Pure.
import { pickNamingRule, rulesForOutputMode } from "../../naming";
import type { PaperRecord } from "../../plot/types";
import type { NamingRule, OutputMode } from "../preferences/namingRule";
import { PAPER_FOLLOW, STYLE_FOLLOW } from "./publishOverrideStore";

export interface OverrideOption {
  value: string;
  label: string;
}

/** The styles by their file name only (last path component, trimmed), each once, blanks dropped. */
export function styleNamesOf(styles: readonly string[]): string[] {
  const names = styles.map((s) => s.split(/[\\/]/).pop()?.trim() ?? "").filter(Boolean);
  return [...new Set(names)];
}

export function styleOptionsOf(styles: readonly string[], followLabel: string): OverrideOption[] {
  return [{ value: STYLE_FOLLOW, label: followLabel }, ...styleNamesOf(styles).map((s) => ({ value: s, label: s }))];
}

export function paperOptionsOf(papers: readonly PaperRecord[], followLabel: string): OverrideOption[] {
  return [
    { value: PAPER_FOLLOW, label: followLabel },
    ...papers.map((p) => ({ value: p.canonicalName, label: p.localeName || p.canonicalName })),
  ];
}

/** The model rules that have a formula for the mode. */
export const modelRulesFor = (pool: readonly NamingRule[], mode: OutputMode): NamingRule[] => rulesForOutputMode(pool, mode, "model");

/** The file formula a rule publishes with in the mode. */
export const fileFormulaFor = (rule: NamingRule | undefined, mode: OutputMode): string =>
  (mode === "merge" ? rule?.mergeFormula : rule?.formula) ?? "";

/** Switching the mode keeps the active rule when it fits the new mode, else takes the first that does. */
export function ruleAfterModeChange(pool: readonly NamingRule[], activeId: string, mode: OutputMode): NamingRule | undefined {
  return pickNamingRule(pool, mode, activeId, "model");
}

/** The rule to switch to when the active one does not fit the mode; none while it fits or nothing does. */
export function ruleToKeepValid(pool: readonly NamingRule[], activeId: string, mode: OutputMode): NamingRule | undefined {
  const rules = modelRulesFor(pool, mode);
  if (rules.length === 0 || rules.some((r) => r.id === activeId)) return undefined;
  return rules[0];
}

export interface MenuPlacement {
  /** Distance from the window's top when below, from its bottom when above. */
  top?: number;
  bottom?: number;
  left: number;
  width: number;
  height: number;
  below: boolean;
}

const MARGIN = 8;

/**
 * Below the button when at least 160 px remain below or there is more room below than
 * above, else above it; the room clamped to 96..288 px; at least 240 px wide, at most the
 * window less 16 px, kept 8 px inside the window.
 */
export function placeCapsuleMenu(
  button: { top: number; bottom: number; left: number; width: number },
  viewport: { width: number; height: number },
): MenuPlacement {
  const below = viewport.height - button.bottom - MARGIN;
  const above = button.top - MARGIN;
  const downward = below >= 160 || below > above;
  const height = Math.min(288, Math.max(96, downward ? below : above));
  const width = Math.min(Math.max(button.width, 240), viewport.width - 2 * MARGIN);
  const left = Math.min(Math.max(MARGIN, button.left), viewport.width - width - MARGIN);
  return downward
    ? { top: button.bottom, left, width, height, below: true }
    : { bottom: viewport.height - button.top, left, width, height, below: false };
}

export type CapsulePage = "current" | "batch";

export interface CapsuleState {
  page: CapsulePage;
  publishSuccess: boolean;
  preparing: boolean;
  printing: boolean;
  disabled: boolean;
  disabledReason: string | null;
  selectedCount: number;
}

export type CapsuleLabel =
  | { key: "completed" | "preparingCurrent" | "printingCurrent" | "preparingBatch" | "printingBatch"; busy: boolean }
  | { key: "recognizing" | "noPrintable" | "unavailable" | "checkDrawingSet" | "printNow"; busy: false }
  | { key: "publishSelected"; busy: false; count: number };

/** The capsule's state label, first that applies. */
export function capsuleLabelOf(s: CapsuleState): CapsuleLabel {
  if (s.publishSuccess) return { key: "completed", busy: false };
  if (s.preparing || s.printing) {
    const key = s.page === "current" ? (s.printing ? "printingCurrent" : "preparingCurrent") : s.printing ? "printingBatch" : "preparingBatch";
    return { key, busy: true };
  }
  if (s.disabled) {
    if (s.page === "batch") return { key: "checkDrawingSet", busy: false };
    if (s.disabledReason === "recognizing") return { key: "recognizing", busy: false };
    if (s.disabledReason === "empty-result") return { key: "noPrintable", busy: false };
    return { key: "unavailable", busy: false };
  }
  if (s.selectedCount === 0) return { key: "printNow", busy: false };
  return { key: "publishSelected", busy: false, count: s.selectedCount };
}
