// Where the appearance panel sits: right-aligned under its trigger, kept 12 px inside the
// viewport. Pure: the rectangles are arguments.

export interface PlacementInput {
  triggerRight: number;
  triggerBottom: number;
  panelWidth: number;
  panelHeight: number;
  viewportWidth: number;
  viewportHeight: number;
}

export const POPOVER_MARGIN = 12;
export const POPOVER_GAP = 8;

export function placeAppearancePopover(p: PlacementInput): { left: number; top: number } {
  return {
    left: Math.max(POPOVER_MARGIN, Math.min(p.triggerRight - p.panelWidth, p.viewportWidth - p.panelWidth - POPOVER_MARGIN)),
    top: Math.max(POPOVER_MARGIN, Math.min(p.triggerBottom + POPOVER_GAP, p.viewportHeight - p.panelHeight - POPOVER_MARGIN)),
  };
}
