import { useMemo, useRef, useState, type RefObject } from "react";

import { appWindow } from "../bridge/bridge";

export type WindowStyle = "mac" | "win";

export interface WindowControls {
  minimize(): void;
  toggleMaximize(): void;
  close(): void;
  toggleAlwaysOnTop(): void;
}

export interface ChromeSlice {
  windowStyle: WindowStyle;
  windowCtrl: WindowControls;
  isMaximized: boolean;
  isAlwaysOnTop: boolean;
  /** Title-bar labels in the UI language. */
  headerT: Record<string, string>;
  mainWindowRef: RefObject<HTMLDivElement | null>;
}

/** "mac" when the user agent names a Mac; Linux agents have no "MAC", so "win" is used there. */
export function windowStyleOf(userAgent: string): WindowStyle {
  return userAgent.toUpperCase().includes("MAC") ? "mac" : "win";
}

export function useChromeSlice(): ChromeSlice {
  const mainWindowRef = useRef<HTMLDivElement | null>(null);
  const [isMaximized] = useState(false);
  const [isAlwaysOnTop] = useState(false);
  const windowStyle = useMemo(() => windowStyleOf(typeof navigator === "undefined" ? "" : navigator.userAgent), []);
  // The window controls and their labels come with the title bar.
  const windowCtrl = useMemo<WindowControls>(
    () => ({
      minimize: () => void appWindow.minimize().catch(() => {}),
      toggleMaximize: () => void appWindow.toggleMaximize().catch(() => {}),
      close: () => void appWindow.close().catch(() => {}),
      toggleAlwaysOnTop: () => {},
    }),
    [],
  );
  const headerT = useMemo<Record<string, string>>(() => ({}), []);
  return useMemo(
    () => ({ windowStyle, windowCtrl, isMaximized, isAlwaysOnTop, headerT, mainWindowRef }),
    [windowStyle, windowCtrl, isMaximized, isAlwaysOnTop, headerT],
  );
}
