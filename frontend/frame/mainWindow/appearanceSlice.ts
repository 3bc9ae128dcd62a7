import { useMemo } from "react";

import { mainI18n, type CommonMessages } from "../messages/registry";
import type { ShortLanguageCode } from "../messages/locale";

export interface AppearanceSliceInput {
  /** Short language code: "zh", "zht" or "en". */
  lang: string;
  setLang(shortCode: string): void;
  isDarkMode: boolean;
  setIsDarkMode(flag: boolean): void;
  onLogoutToDiagnostics(): void;
}

export interface AppearanceSlice extends AppearanceSliceInput {
  /** The legacy message table of the UI language. */
  t: CommonMessages;
}

function legacyTable(lang: string): CommonMessages {
  const code: ShortLanguageCode = lang === "en" || lang === "zht" ? lang : "zh";
  return mainI18n[code];
}

/** Language and dark mode as the app root hands them down, with the legacy table. */
export function useAppearanceSlice(input: AppearanceSliceInput): AppearanceSlice {
  const { lang, setLang, isDarkMode, setIsDarkMode, onLogoutToDiagnostics } = input;
  return useMemo(
    () => ({ lang, setLang, isDarkMode, setIsDarkMode, t: legacyTable(lang), onLogoutToDiagnostics }),
    [lang, setLang, isDarkMode, setIsDarkMode, onLogoutToDiagnostics],
  );
}
