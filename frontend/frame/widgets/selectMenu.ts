// The pure rules of the shared Select: where its menu goes and how the active option moves.

export const OPTION_HEIGHT = 34;
const MENU_PADDING = 8;
const GAP = 6;
const MARGIN = 8;
const TOP_RESERVE = 48; // the title bar
const MIN_WANTED = 76;
const MAX_WANTED = 280;

export interface Rect {
  top: number;
  bottom: number;
  left: number;
  width: number;
}

export interface MenuPlacement {
  left: number;
  top: number;
  width: number;
  maxHeight: number;
  upwards: boolean;
}

export function placeSelectMenu(
  trigger: Rect,
  optionCount: number,
  viewport: { width: number; height: number },
  menuMinWidth?: number,
): MenuPlacement {
  const below = viewport.height - trigger.bottom - MARGIN - GAP;
  const above = trigger.top - TOP_RESERVE - GAP;
  const wanted = Math.min(Math.max(optionCount * OPTION_HEIGHT + MENU_PADDING, MIN_WANTED), MAX_WANTED);
  const upwards = below < Math.min(160, wanted) && above > below;
  const maxHeight = Math.max(72, Math.min(wanted, upwards ? above : below));
  const top = upwards
    ? Math.max(TOP_RESERVE, trigger.top - maxHeight - GAP)
    : Math.min(trigger.bottom + GAP, viewport.height - maxHeight - MARGIN);
  const width = Math.min(Math.max(trigger.width, menuMinWidth ?? trigger.width), viewport.width - 2 * MARGIN);
  const left = Math.min(Math.max(MARGIN, trigger.left), viewport.width - width - MARGIN);
  return { left, top, width, maxHeight, upwards };
}

/** The next enabled index in a direction, wrapping around; -1 when none is enabled. */
export function moveActive(disabled: readonly boolean[], from: number, step: 1 | -1): number {
  const n = disabled.length;
  if (n === 0) return -1;
  let i = from < 0 ? (step === 1 ? -1 : n) : from;
  for (let k = 0; k < n; k++) {
    i = (i + step + n) % n;
    if (!disabled[i]) return i;
  }
  return -1;
}

export function firstEnabled(disabled: readonly boolean[]): number {
  return disabled.findIndex((d) => !d);
}

export function lastEnabled(disabled: readonly boolean[]): number {
  for (let i = disabled.length - 1; i >= 0; i--) if (!disabled[i]) return i;
  return -1;
}

/** The scroll position that puts an option in the middle of the menu, within its range. */
export function centredScrollTop(optionTop: number, optionHeight: number, menuHeight: number, scrollHeight: number): number {
  const wanted = optionTop + optionHeight / 2 - menuHeight / 2;
  return Math.max(0, Math.min(wanted, Math.max(0, scrollHeight - menuHeight)));
}
