import { act, render } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import { setSystemDark } from "../../test/matchMedia";
import { THEME_STORAGE_KEY } from "../lib/storageKeys";
import { useAppUIStore } from "./appUIStore";
import { sessionToast } from "./sessionToast";
import { applyTheme, normalizeThemeMode, readStoredThemeMode, resolveDarkMode } from "./theme";
import { ThemeSync } from "./ThemeSync";

const root = document.documentElement;
const marks = () => ({ dark: root.classList.contains("dark"), theme: root.dataset.theme, scheme: root.style.colorScheme });

describe("theme rules", () => {
  it.each([
    { value: "light", mode: "light" },
    { value: "dark", mode: "dark" },
    { value: "Dark", mode: "system" },
    { value: undefined, mode: "system" },
    { value: 1, mode: "system" },
  ])("normalizeThemeMode($value) is $mode", ({ value, mode }) => {
    expect(normalizeThemeMode(value)).toBe(mode);
  });

  it.each([
    { mode: "dark", system: false, dark: true },
    { mode: "light", system: true, dark: false },
    { mode: "system", system: true, dark: true },
    { mode: "system", system: false, dark: false },
  ] as const)("resolveDarkMode($mode, system dark $system) is $dark", ({ mode, system, dark }) => {
    expect(resolveDarkMode(mode, system)).toBe(dark);
  });

  it("applyTheme sets all three marks and reads the system when not told", () => {
    setSystemDark(true);
    expect(applyTheme("system")).toBe(true);
    expect(marks()).toEqual({ dark: true, theme: "dark", scheme: "dark" });
    expect(applyTheme("light")).toBe(false);
    expect(marks()).toEqual({ dark: false, theme: "light", scheme: "light" });
  });

  it("a storage that throws reads as system", () => {
    const original = Storage.prototype.getItem;
    Storage.prototype.getItem = () => {
      throw new Error("SecurityError");
    };
    try {
      expect(readStoredThemeMode()).toBe("system");
    } finally {
      Storage.prototype.getItem = original;
    }
  });
});

describe("ThemeSync", () => {
  it("stores the mode and follows the system only in system mode", () => {
    render(<ThemeSync />);
    expect(localStorage.getItem(THEME_STORAGE_KEY)).toBe("system");
    act(() => setSystemDark(true));
    expect(marks().dark).toBe(true);
    expect(useAppUIStore.getState().isDarkMode).toBe(true);
    act(() => useAppUIStore.getState().setThemeMode("light"));
    expect(localStorage.getItem(THEME_STORAGE_KEY)).toBe("light");
    act(() => setSystemDark(false));
    act(() => setSystemDark(true));
    expect(marks()).toEqual({ dark: false, theme: "light", scheme: "light" });
  });

  it("follows the other window's change; a removed value means system", () => {
    render(<ThemeSync />);
    act(() => {
      window.dispatchEvent(new StorageEvent("storage", { key: THEME_STORAGE_KEY, newValue: "dark" }));
    });
    expect(useAppUIStore.getState().themeMode).toBe("dark");
    expect(marks().dark).toBe(true);
    act(() => {
      window.dispatchEvent(new StorageEvent("storage", { key: THEME_STORAGE_KEY, newValue: null }));
    });
    expect(useAppUIStore.getState().themeMode).toBe("system");
  });
});

describe("app UI store toasts", () => {
  it("a session toast made before resetTransientUI is dropped", () => {
    const early = sessionToast();
    useAppUIStore.getState().resetTransientUI();
    early("success", "old view");
    expect(useAppUIStore.getState().toast.show).toBe(false);
    sessionToast()("info", "this view");
    expect(useAppUIStore.getState().toast).toMatchObject({ show: true, type: "info", message: "this view" });
  });

  it("consumeToast of another id leaves the toast showing", () => {
    const s = useAppUIStore.getState();
    s.triggerToast("warning", "a");
    s.triggerToast("error", "b");
    const { id } = useAppUIStore.getState().toast;
    s.consumeToast(id - 1);
    expect(useAppUIStore.getState().toast).toMatchObject({ show: true, message: "b" });
    s.consumeToast(id);
    expect(useAppUIStore.getState().toast).toMatchObject({ show: false, message: "", type: "error", id });
  });

  it("setLocale normalises the tag", () => {
    useAppUIStore.getState().setLocale(" ZH-tw ");
    expect(useAppUIStore.getState().locale).toBe("zh-TW");
  });
});
