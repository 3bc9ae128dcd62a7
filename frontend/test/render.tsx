// Renders frame pieces inside a main-window context built from initial values plus the
// test's overrides, so they can be tested without the workspace.
import { render, type RenderResult } from "@testing-library/react";
import type { ReactElement } from "react";
import { vi } from "vitest";

import { MainWindowContext, type MainWindowContextValue, type MainWindowState } from "../workspace";

export function initialMainWindowState(): MainWindowState {
  return {
    lang: "en",
    setLang: vi.fn(),
    isDarkMode: false,
    setIsDarkMode: vi.fn(),
    onLogoutToDiagnostics: vi.fn(),
    activeTab: "console",
    setActiveTab: vi.fn(),
    printMode: "batch",
    setPrintMode: vi.fn(),
    activeSettingsSubTab: null,
    setActiveSettingsSubTab: vi.fn(),
  };
}

export function renderInMainWindow(
  ui: ReactElement,
  overrides: Partial<MainWindowState> = {},
  context: Partial<Omit<MainWindowContextValue, "state">> = {},
): RenderResult & { value: MainWindowContextValue } {
  const value: MainWindowContextValue = {
    state: { ...initialMainWindowState(), ...overrides },
    currentClientId: "",
    setCurrentClientId: vi.fn(),
    ...context,
  };
  const result = render(<MainWindowContext.Provider value={value}>{ui}</MainWindowContext.Provider>);
  return Object.assign(result, { value });
}
