import { useMemo, useRef, type RefObject } from "react";

import { headerTexts, useWindowControls, type HeaderTextKey, type WindowControlsState, type WindowStyle } from "../chrome";
import { useAppUIStore } from "../appearance/appUIStore";
import { localText } from "../messages/local";
import { shortLanguageCode } from "../messages/locale";

export { windowStyleOf, type WindowStyle } from "../chrome";
export type WindowControls = WindowControlsState;

export interface ChromeSlice {
  windowStyle: WindowStyle;
  windowCtrl: WindowControlsState;
  isMaximized: boolean;
  isAlwaysOnTop: boolean;
  /** Title-bar labels in the UI language. */
  headerT: Record<HeaderTextKey, string>;
  mainWindowRef: RefObject<HTMLDivElement | null>;
}

export function useChromeSlice(): ChromeSlice {
  const mainWindowRef = useRef<HTMLDivElement | null>(null);
  const windowCtrl = useWindowControls();
  const lang = shortLanguageCode(useAppUIStore((s) => s.locale));
  const headerT = useMemo(() => {
    const keys = Object.keys(headerTexts) as HeaderTextKey[];
    return Object.fromEntries(keys.map((k) => [k, localText(headerTexts, k, lang)])) as Record<HeaderTextKey, string>;
  }, [lang]);
  const { windowStyle, isMaximized, isAlwaysOnTop } = windowCtrl;
  return useMemo(
    () => ({ windowStyle, windowCtrl, isMaximized, isAlwaysOnTop, headerT, mainWindowRef }),
    [windowStyle, windowCtrl, isMaximized, isAlwaysOnTop, headerT],
  );
}
