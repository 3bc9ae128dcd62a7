// The last custom settings of a sheet-set run as stored at the Plot service, and the plot
// part of a publish request. Reading is strict: a stored record with any field out of its
// range counts as no record, unlike `applyPreset`, which repairs what it is given.
import { INHERIT_LAYOUT, type SheetSetPlotPreset, type SheetSetPlotSettingsState } from "./sheetSetPlotSettingsStore";

export const LAST_CUSTOM_PUBLISH_KEY = "sheetset_last_custom_publish";
export const ACTIVE_NAMING_RULE_KEY = "sheetset_active_naming_rule_id";

const presetFields = ["printer", "paper", "style", "scaleMode", "scaleDenominator", "scaleUnits", "orientation", "outputMode", "activeNamingRuleId"] as const;

export function readSheetSetPlotPreset(state: SheetSetPlotPreset): SheetSetPlotPreset {
  return Object.fromEntries(presetFields.map((f) => [f, state[f]])) as unknown as SheetSetPlotPreset;
}

const isText = (v: unknown): v is string => typeof v === "string";
const isOneOf = (v: unknown, allowed: readonly string[]) => isText(v) && allowed.includes(v);

/** The stored preset, or null for blank text, bad JSON, or any field out of its range. */
export function parseSheetSetPlotPreset(text: string | null | undefined): SheetSetPlotPreset | null {
  if (!text || text.trim() === "") return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  const denominator = v.scaleDenominator;
  const valid =
    isText(v.printer) &&
    isText(v.paper) &&
    isText(v.style) &&
    isOneOf(v.scaleMode, [INHERIT_LAYOUT, "custom"]) &&
    typeof denominator === "number" &&
    Number.isFinite(denominator) &&
    denominator > 0 &&
    isOneOf(v.scaleUnits, [INHERIT_LAYOUT, "millimeters", "inches"]) &&
    isOneOf(v.orientation, [INHERIT_LAYOUT, "landscape", "portrait"]) &&
    isOneOf(v.outputMode, ["single", "merge"]) &&
    isText(v.activeNamingRuleId);
  return valid ? readSheetSetPlotPreset(v as unknown as SheetSetPlotPreset) : null;
}

export interface SheetSetPlotRequest {
  device: { mode: "inheritLayout" } | { mode: "override"; printer: string; paper: string };
  style: { mode: "inheritLayout" } | { mode: "override"; name: string };
  scale: { mode: "inheritLayout"; units: "inheritLayout" } | { mode: "custom"; denominator: number; units: string };
  orientation: string;
  plotArea: "layout";
}

export function sheetSetPlotRequest(s: SheetSetPlotPreset): SheetSetPlotRequest {
  return {
    device: s.printer === INHERIT_LAYOUT ? { mode: INHERIT_LAYOUT } : { mode: "override", printer: s.printer, paper: s.paper },
    style: s.style === INHERIT_LAYOUT ? { mode: INHERIT_LAYOUT } : { mode: "override", name: s.style },
    scale:
      s.scaleMode === "custom"
        ? { mode: "custom", denominator: s.scaleDenominator, units: s.scaleUnits }
        : { mode: INHERIT_LAYOUT, units: INHERIT_LAYOUT },
    orientation: s.orientation,
    plotArea: "layout",
  };
}

export function isSheetSetPlotComplete(s: Pick<SheetSetPlotSettingsState, "printer" | "paper" | "scaleMode" | "scaleDenominator">): boolean {
  return (s.printer === INHERIT_LAYOUT || s.paper !== "") && (s.scaleMode === INHERIT_LAYOUT || s.scaleDenominator > 0);
}

/** A typed scale denominator: max(0.0001, the number, or 1 when it is not one). */
export function typedScaleDenominator(text: string): number {
  const n = Number(text);
  return Math.max(0.0001, text.trim() === "" || !Number.isFinite(n) ? 1 : n);
}
