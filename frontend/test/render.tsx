// Renders frame pieces inside a main-window context built from every slice's initial values
// (the real state hook with the app root's adapters replaced by mocks) plus the test's
// overrides, so they can be tested without the workspace's flows.
import { render, type RenderResult } from "@testing-library/react";
import { useLayoutEffect, useState, type ReactElement, type ReactNode } from "react";
import { vi } from "vitest";

import { useAppUIStore } from "../frame/appearance/appUIStore";
import {
  createMainWindowStore,
  MainWindowContext,
  MainWindowRecordContext,
  useMainWindowState,
  type MainWindowContextValue,
  type MainWindowState,
  type MainWindowStateInput,
} from "../workspace";

export function mainWindowInput(overrides: Partial<MainWindowStateInput> = {}): MainWindowStateInput {
  return {
    lang: "en",
    setLang: vi.fn(),
    isDarkMode: false,
    setIsDarkMode: vi.fn(),
    onLogoutToDiagnostics: vi.fn(),
    initialActiveTab: "console",
    initialSettingsSubTab: null,
    initialPrintMode: "batch",
    initialNavigationRevision: 1,
    currentClientId: "",
    ...overrides,
  };
}

interface HarnessProps {
  input: MainWindowStateInput;
  overrides: Partial<MainWindowState>;
  context: Partial<Omit<MainWindowContextValue, "state">>;
  onValue(value: MainWindowContextValue): void;
  children: ReactNode;
}

function Harness({ input, overrides, context, onValue, children }: HarnessProps) {
  const initial = useMainWindowState(input);
  const value: MainWindowContextValue = {
    state: { ...initial, ...overrides },
    currentClientId: input.currentClientId,
    setCurrentClientId: vi.fn(),
    ...context,
  };
  onValue(value);
  const [store] = useState(() => createMainWindowStore(value));
  useLayoutEffect(() => store.setState(value, true));
  return (
    <MainWindowContext.Provider value={store}>
      <MainWindowRecordContext.Provider value={value}>{children}</MainWindowRecordContext.Provider>
    </MainWindowContext.Provider>
  );
}

export interface MainWindowRenderOptions {
  /**
   * Lets the workflow chooser offer itself on the first home entry, as in a fresh window.
   * Off by default, so that tests of other pieces are not covered by it.
   */
  offerOnboarding?: boolean;
}

export function renderInMainWindow(
  ui: ReactElement,
  overrides: Partial<MainWindowState> = {},
  context: Partial<Omit<MainWindowContextValue, "state">> = {},
  options: MainWindowRenderOptions = {},
): RenderResult & { readonly value: MainWindowContextValue } {
  let latest: MainWindowContextValue | null = null;
  useAppUIStore.setState({ onboardingOffered: options.offerOnboarding !== true });
  const input = mainWindowInput({ currentClientId: context.currentClientId ?? "", lang: overrides.lang ?? "en" });
  const result = render(
    <Harness input={input} overrides={overrides} context={context} onValue={(v) => (latest = v)}>
      {ui}
    </Harness>,
  );
  // A getter, so that a test reads the record as it is after its own actions.
  return Object.defineProperty(result, "value", {
    get(): MainWindowContextValue {
      if (!latest) throw new Error("the main-window context was not rendered");
      return latest;
    },
  }) as RenderResult & { readonly value: MainWindowContextValue };
}
