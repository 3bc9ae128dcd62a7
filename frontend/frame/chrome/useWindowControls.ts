import { useCallback, useEffect, useMemo, useState } from "react";

import { appWindow } from "../bridge/bridge";
import { onWindowResized } from "../lib/windowChrome";

export type WindowStyle = "mac" | "win";

/** "mac" when the user agent names a Mac; Linux agents have no "MAC", so "win" is used there. */
export function windowStyleOf(userAgent: string): WindowStyle {
  return userAgent.toUpperCase().includes("MAC") ? "mac" : "win";
}

export function detectWindowStyle(): WindowStyle {
  return windowStyleOf(typeof navigator === "undefined" ? "" : navigator.userAgent);
}

export interface WindowControlsState {
  windowStyle: WindowStyle;
  isMaximized: boolean;
  isAlwaysOnTop: boolean;
  isMac: boolean;
  handleMinimize(): void;
  handleMaximize(): void;
  handleClose(): void;
  handleTogglePin(): void;
}

const ignore = () => {};

/**
 * The current window's controls and flags. Every window operation ignores failures, so
 * outside the desktop shell the title bar shows and its controls do nothing.
 */
export function useWindowControls(): WindowControlsState {
  const [windowStyle] = useState(detectWindowStyle);
  const [isMaximized, setIsMaximized] = useState(false);
  const [isAlwaysOnTop, setIsAlwaysOnTop] = useState(false);

  useEffect(() => {
    let live = true;
    const askMaximized = () =>
      appWindow
        .isMaximized()
        .then((m) => live && setIsMaximized(m === true))
        .catch(ignore);
    void askMaximized();
    if (windowStyle === "win") {
      appWindow
        .isAlwaysOnTop()
        .then((on) => live && setIsAlwaysOnTop(on === true))
        .catch(ignore);
    }
    const dispose = onWindowResized(() => void askMaximized());
    return () => {
      live = false;
      dispose();
    };
  }, [windowStyle]);

  const handleMinimize = useCallback(() => void appWindow.minimize().catch(ignore), []);
  const handleMaximize = useCallback(() => void appWindow.toggleMaximize().catch(ignore), []);
  // For the main window the shell turns a close into hiding it.
  const handleClose = useCallback(() => void appWindow.close().catch(ignore), []);
  const handleTogglePin = useCallback(() => {
    if (windowStyle !== "win") return;
    void toggleAlwaysOnTop()
      .then(setIsAlwaysOnTop)
      .catch(ignore);
  }, [windowStyle]);

  return useMemo(
    () => ({
      windowStyle,
      isMaximized,
      isAlwaysOnTop,
      isMac: windowStyle === "mac",
      handleMinimize,
      handleMaximize,
      handleClose,
      handleTogglePin,
    }),
    [windowStyle, isMaximized, isAlwaysOnTop, handleMinimize, handleMaximize, handleClose, handleTogglePin],
  );
}

/** Reads the window's always-on-top flag, sets its opposite and gives the new value. */
export async function toggleAlwaysOnTop(): Promise<boolean> {
  const next = !(await appWindow.isAlwaysOnTop());
  await appWindow.setAlwaysOnTop(next);
  return next;
}
