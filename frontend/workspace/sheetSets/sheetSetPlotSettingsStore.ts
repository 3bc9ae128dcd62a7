// The plot settings of a sheet-set run; not persisted, the defaults at every launch.
import { create } from "zustand";

import type { PaperRecord } from "../../plot/types";
import type { OutputMode } from "../preferences/namingRule";

export const INHERIT_LAYOUT = "inheritLayout";

export type ScaleMode = "inheritLayout" | "custom";
export type ScaleUnits = "inheritLayout" | "millimeters" | "inches";
export type Orientation = "inheritLayout" | "landscape" | "portrait";

export interface SheetSetPlotPreset {
  printer: string;
  paper: string;
  style: string;
  scaleMode: ScaleMode;
  scaleDenominator: number;
  scaleUnits: ScaleUnits;
  orientation: Orientation;
  outputMode: OutputMode;
  activeNamingRuleId: string;
}

export interface SheetSetPlotSettingsState extends SheetSetPlotPreset {
  /** CAD paper lists by printer name. */
  papersByPrinter: Record<string, PaperRecord[]>;
  /** Also clears the paper, which belongs to the old printer. */
  setPrinter(printer: string): void;
  setPaper(paper: string): void;
  setStyle(style: string): void;
  setScaleMode(mode: ScaleMode): void;
  setScaleDenominator(denominator: number): void;
  setScaleUnits(units: ScaleUnits): void;
  setOrientation(orientation: Orientation): void;
  setOutputMode(mode: OutputMode): void;
  setActiveNamingRuleId(id: string): void;
  cachePapers(printer: string, papers: PaperRecord[]): void;
  applyPreset(preset: Partial<Record<keyof SheetSetPlotPreset, unknown>>): void;
}

export function defaultSheetSetPlotPreset(): SheetSetPlotPreset {
  return {
    printer: INHERIT_LAYOUT,
    paper: "",
    style: INHERIT_LAYOUT,
    scaleMode: INHERIT_LAYOUT,
    scaleDenominator: 100,
    scaleUnits: INHERIT_LAYOUT,
    orientation: INHERIT_LAYOUT,
    outputMode: "single",
    activeNamingRuleId: "",
  };
}

const text = (v: unknown) => (typeof v === "string" ? v : "");
const oneOf = <T extends string>(v: unknown, allowed: readonly T[], fallback: T): T =>
  allowed.includes(v as T) ? (v as T) : fallback;

/** Each field of a preset as the store accepts it; empty or unknown values fall back. */
export function normalizeSheetSetPlotPreset(preset: Partial<Record<keyof SheetSetPlotPreset, unknown>>): SheetSetPlotPreset {
  const denominator = preset.scaleDenominator;
  return {
    printer: text(preset.printer) || INHERIT_LAYOUT,
    paper: text(preset.paper),
    style: text(preset.style) || INHERIT_LAYOUT,
    scaleMode: preset.scaleMode === "custom" ? "custom" : INHERIT_LAYOUT,
    scaleDenominator: typeof denominator === "number" && Number.isFinite(denominator) && denominator > 0 ? denominator : 100,
    scaleUnits: oneOf(preset.scaleUnits, ["millimeters", "inches"] as const, INHERIT_LAYOUT as ScaleUnits),
    orientation: oneOf(preset.orientation, ["landscape", "portrait"] as const, INHERIT_LAYOUT as Orientation),
    outputMode: preset.outputMode === "merge" ? "merge" : "single",
    activeNamingRuleId: text(preset.activeNamingRuleId),
  };
}

export const useSheetSetPlotSettingsStore = create<SheetSetPlotSettingsState>()((set) => ({
  ...defaultSheetSetPlotPreset(),
  papersByPrinter: {},
  setPrinter: (printer) => set({ printer, paper: "" }),
  setPaper: (paper) => set({ paper }),
  setStyle: (style) => set({ style }),
  setScaleMode: (scaleMode) => set({ scaleMode }),
  setScaleDenominator: (scaleDenominator) => set({ scaleDenominator }),
  setScaleUnits: (scaleUnits) => set({ scaleUnits }),
  setOrientation: (orientation) => set({ orientation }),
  setOutputMode: (outputMode) => set({ outputMode }),
  setActiveNamingRuleId: (activeNamingRuleId) => set({ activeNamingRuleId }),
  cachePapers: (printer, papers) => set((s) => ({ papersByPrinter: { ...s.papersByPrinter, [printer]: papers } })),
  applyPreset: (preset) => set(normalizeSheetSetPlotPreset(preset)),
}));
