// Where the quick-actions dock may be dragged: inside the main window, 12 px from its edges
// and below the 44 px title bar with 8 px to spare. Offsets are from the dock's home place. Pure.

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
  height: number;
}

export interface DockBounds {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

export const DOCK_EDGE_MARGIN = 12;
export const TITLE_BAR_HEIGHT = 44;
export const TITLE_BAR_GAP = 8;

/** Bounds of the offsets, from the window W and the dock D drawn at offsets (x, y). */
export function dockBounds(w: Box, d: Box, x: number, y: number): DockBounds {
  const homeLeft = d.left - x;
  const homeTop = d.top - y;
  return {
    left: w.left + DOCK_EDGE_MARGIN - homeLeft,
    right: w.right - DOCK_EDGE_MARGIN - (homeLeft + d.width),
    top: w.top + TITLE_BAR_HEIGHT + TITLE_BAR_GAP - homeTop,
    bottom: w.bottom - DOCK_EDGE_MARGIN - (homeTop + d.height),
  };
}

/** Offsets moved into the bounds (a window too small for the dock pins it to the top left). */
export function clampOffsets(x: number, y: number, b: DockBounds): { x: number; y: number } {
  return {
    x: Math.max(b.left, Math.min(x, b.right)),
    y: Math.max(b.top, Math.min(y, b.bottom)),
  };
}
