// The pure rules of the variable library's small menus: where the transform menu opens and
// which scanned blocks the picker lists.
import type { ScannedBlock } from "./variableList";

export const TRANSFORM_ROW_HEIGHT = 30;
const TRANSFORM_MENU_PADDING = 8;
const TRANSFORM_MENU_MAX = 260;

export interface TransformMenuPlacement {
  upward: boolean;
  height: number;
}

/**
 * The menu opens upward when the room above (inside the nearest scrolling container) holds
 * the whole menu, or is at least the room below; otherwise downward.
 */
export function placeTransformMenu(spaceAbove: number, spaceBelow: number, choiceCount: number): TransformMenuPlacement {
  const height = Math.min(TRANSFORM_MENU_MAX, TRANSFORM_ROW_HEIGHT * choiceCount + TRANSFORM_MENU_PADDING);
  return { upward: spaceAbove >= height || spaceAbove >= spaceBelow, height };
}

/** A scanned block as the picker names it: its name and its attribute count. */
export const blockLabel = (block: ScannedBlock): string => `${block.blockName} (${block.attributes.length})`;

/** The blocks whose name or label holds the search text, ignoring case. */
export function filterScannedBlocks(blocks: readonly ScannedBlock[], search: string): ScannedBlock[] {
  const needle = search.trim().toLowerCase();
  if (!needle) return [...blocks];
  return blocks.filter((b) => b.blockName.toLowerCase().includes(needle) || blockLabel(b).toLowerCase().includes(needle));
}

/** The next index in a list of n, wrapping; from -1 Down goes to the first and Up to the last. */
export function wrapIndex(from: number, step: 1 | -1, n: number): number {
  if (n <= 0) return -1;
  if (from < 0) return step === 1 ? 0 : n - 1;
  return (from + step + n) % n;
}
