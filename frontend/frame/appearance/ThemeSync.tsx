import { useEffect } from "react";

import { onStoredChange } from "../lib/storage";
import { THEME_STORAGE_KEY } from "../lib/storageKeys";
import { useAppUIStore } from "./appUIStore";
import { applyTheme, darkQuery, normalizeThemeMode, storeThemeMode } from "./theme";

/** Stores and applies the theme mode, and follows the other window and the system. */
export function ThemeSync(): null {
  const themeMode = useAppUIStore((s) => s.themeMode);

  useEffect(
    () =>
      onStoredChange(THEME_STORAGE_KEY, (_key, value) => {
        useAppUIStore.getState().setThemeMode(normalizeThemeMode(value));
      }),
    [],
  );

  useEffect(() => {
    storeThemeMode(themeMode);
    const query = darkQuery();
    const apply = () => useAppUIStore.getState().setIsDarkMode(applyTheme(themeMode, query?.matches ?? false));
    apply();
    if (themeMode !== "system" || !query) return;
    query.addEventListener("change", apply);
    return () => query.removeEventListener("change", apply);
  }, [themeMode]);

  return null;
}
