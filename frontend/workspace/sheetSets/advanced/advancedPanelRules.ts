// What the sheet-set plot settings panel shows of a value, and the preset it applies.
import type { PaperRecord } from "../../../plot/types";
import { INHERIT_LAYOUT, type SheetSetPlotPreset } from "../sheetSetPlotSettingsStore";

export type NamingScope = "dst" | "mixed" | "none";

export interface ValueLabels {
  inheritLayout: string;
  unselected: string;
}

/** "Follow Layout Settings" for inheritance, "Not selected" for nothing, else the given label or the value. */
export function valueLabel(value: string, labels: ValueLabels, named?: (value: string) => string | undefined): string {
  if (value === INHERIT_LAYOUT) return labels.inheritLayout;
  if (value === "") return labels.unselected;
  return named?.(value) || value;
}

export const paperLabel = (papers: readonly PaperRecord[]) => (name: string) => {
  const paper = papers.find((p) => p.canonicalName === name);
  return paper ? paper.localeName || paper.canonicalName : undefined;
};

/** The preset with its paper checked against the printer's list: a missing one becomes the first (or none). */
export function presetWithKnownPaper(preset: SheetSetPlotPreset, papers: readonly PaperRecord[] | null): SheetSetPlotPreset {
  if (preset.printer === INHERIT_LAYOUT || papers === null) return preset;
  if (papers.some((p) => p.canonicalName === preset.paper)) return preset;
  return { ...preset, paper: papers[0]?.canonicalName ?? "" };
}
