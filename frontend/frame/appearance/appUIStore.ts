// Each window's UI store: locale, theme mode, the current CAD client and one pending toast.
import { create } from "zustand";

import { normalizeLocale, type LocaleCode } from "../messages/locale";
import { normalizeThemeMode, type ThemeMode } from "./theme";

export type ToastType = "success" | "info" | "warning" | "error" | "failure";

export interface StoreToast {
  id: number;
  show: boolean;
  type: ToastType | string;
  message: string;
  /** A second line under the message: the raw text behind a failure. */
  details?: string;
}

export interface AppUIState {
  locale: LocaleCode;
  themeMode: ThemeMode;
  isDarkMode: boolean;
  clientId: string;
  toastSession: number;
  toast: StoreToast;
  /** The workflow chooser has been offered in this window (on its first home entry). */
  onboardingOffered: boolean;
  setLocale(tag: unknown): void;
  setThemeMode(value: unknown): void;
  setIsDarkMode(flag: boolean): void;
  setClientId(id: string): void;
  /** Details: a failure's raw text, shown as a second line. */
  triggerToast(type: ToastType | string, message: string, generation?: number, details?: string): void;
  clearToast(): void;
  consumeToast(id: number): void;
  resetTransientUI(): void;
  hydrateAppUI(partial: Partial<Pick<AppUIState, "locale" | "themeMode" | "isDarkMode" | "clientId">>): void;
}

export const useAppUIStore = create<AppUIState>()((set, get) => ({
  locale: "en-US",
  themeMode: "system",
  isDarkMode: false,
  clientId: "",
  toastSession: 0,
  toast: { id: 0, show: false, type: "success", message: "" },
  onboardingOffered: false,
  setLocale: (tag) => set({ locale: normalizeLocale(tag) }),
  setThemeMode: (value) => set({ themeMode: normalizeThemeMode(value) }),
  setIsDarkMode: (flag) => set({ isDarkMode: flag }),
  setClientId: (id) => set({ clientId: id }),
  triggerToast(type, message, generation, details) {
    if (generation !== undefined && generation !== get().toastSession) return;
    set((s) => ({ toast: { id: s.toast.id + 1, show: true, type, message, ...(details ? { details } : {}) } }));
  },
  clearToast: () => set((s) => ({ toast: { ...s.toast, show: false, message: "" } })),
  consumeToast(id) {
    if (get().toast.id === id) get().clearToast();
  },
  resetTransientUI: () =>
    set((s) => ({
      clientId: "",
      toastSession: s.toastSession + 1,
      toast: { ...s.toast, show: false, message: "" },
    })),
  hydrateAppUI: (partial) => set(partial),
}));
