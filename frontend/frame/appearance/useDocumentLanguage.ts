// The page's language follows the UI locale, so fonts, line heights and screen readers follow it too.
import { useEffect } from "react";

import type { LocaleCode } from "../messages/locale";

export function useDocumentLanguage(locale: LocaleCode): void {
  useEffect(() => {
    document.documentElement.lang = locale;
  }, [locale]);
}
