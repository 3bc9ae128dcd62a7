// The window-chrome vocabulary every area shares: the desktop layer's drag-region marker and
// its "deep" variant, the no-drag marker and the selector of controls that never start a
// drag, the window's resize notifications, and the stack of open modal dialogs (so only
// the topmost one answers Escape and keeps Tab inside).
import { appWindow } from "../bridge/bridge";

export const DRAG_REGION_ATTRIBUTE = "data-pelvar-drag-region";

/** Pressing the element itself drags the window. */
export const dragRegion = { [DRAG_REGION_ATTRIBUTE]: "" } as const;
/** Pressing anywhere inside the element drags the window. */
export const deepDragRegion = { [DRAG_REGION_ATTRIBUTE]: "deep" } as const;
/** Controls inside a drag region that must stay clickable. */
export const noDrag = { "data-no-drag": "" } as const;

export const chromeInteractiveSelector =
  'button, input, select, textarea, a, [role="button"], [role="combobox"], [data-no-drag]';

/** True when the press target is a control, or inside one, that must not start a window drag. */
export function isChromeInteractive(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(chromeInteractiveSelector) !== null;
}

/**
 * Follows the window's size: the desktop layer's resize notification in the shell and the
 * page's own resize event everywhere. Failures are ignored; returns the dispose.
 */
export function onWindowResized(cb: () => void): () => void {
  const native = appWindow.onResized(() => cb());
  const onResize = () => cb();
  window.addEventListener("resize", onResize);
  return () => {
    native();
    window.removeEventListener("resize", onResize);
  };
}

const dialogStack: symbol[] = [];

/** Registers an open modal dialog; the returned function removes it again. */
export function pushModalDialog(): { token: symbol; release(): void } {
  const token = Symbol("dialog");
  dialogStack.push(token);
  return {
    token,
    release() {
      const i = dialogStack.lastIndexOf(token);
      if (i >= 0) dialogStack.splice(i, 1);
    },
  };
}

export function isTopModalDialog(token: symbol): boolean {
  return dialogStack.at(-1) === token;
}

export function openModalDialogCount(): number {
  return dialogStack.length;
}
