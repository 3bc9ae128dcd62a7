// Theme mode, its local persistence and its application to the root element. The only
// module that reads the system colour-scheme preference.
import { readStored, writeStored } from "../lib/storage";
import { THEME_STORAGE_KEY } from "../lib/storageKeys";

export type ThemeMode = "system" | "light" | "dark";

export const DARK_QUERY = "(prefers-color-scheme: dark)";

export function normalizeThemeMode(value: unknown): ThemeMode {
  return value === "light" || value === "dark" ? value : "system";
}

export function resolveDarkMode(mode: ThemeMode, systemPrefersDark = false): boolean {
  return mode === "dark" || (mode === "system" && systemPrefersDark);
}

export function darkQuery(): MediaQueryList | null {
  try {
    return typeof window !== "undefined" && typeof window.matchMedia === "function"
      ? window.matchMedia(DARK_QUERY)
      : null;
  } catch {
    return null;
  }
}

export function systemPrefersDark(): boolean {
  return darkQuery()?.matches ?? false;
}

export function applyTheme(mode: ThemeMode, prefersDark?: boolean): boolean {
  const dark = resolveDarkMode(mode, prefersDark ?? systemPrefersDark());
  const root = document.documentElement;
  root.classList.toggle("dark", dark);
  root.dataset.theme = dark ? "dark" : "light";
  root.style.colorScheme = dark ? "dark" : "light";
  return dark;
}

export function readStoredThemeMode(): ThemeMode {
  return normalizeThemeMode(readStored(THEME_STORAGE_KEY));
}

export function storeThemeMode(mode: ThemeMode): void {
  writeStored(THEME_STORAGE_KEY, mode);
}
