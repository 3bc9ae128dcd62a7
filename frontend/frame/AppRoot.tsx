import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { useAppUIStore } from "./appearance/appUIStore";
import { loadBootPreferences, persistLocale, reconcileBootLocale } from "./appearance/bootLocale";
import { normalizeThemeMode } from "./appearance/theme";
import { inShell, invoke, subscribeEvent, type EventSubscription } from "./bridge/bridge";
import type { BootPreferences, ShellLaunchIntent } from "./bridge/commands";
import { DashboardControlCenter, DashboardControlCenterProvider, type DashboardControlCenterValue } from "./dashboard/DashboardControlCenter";
import { BROWSER_HOME_INTENT, intentClientId, shouldPrepare } from "./intake";
import { errorText } from "./lib/errorText";
import { createGeneration } from "./lib/staleness";
import { localeFromShortCode, shortLanguageCode, type LocaleCode } from "./messages/locale";
import { translate } from "./messages/translate";
import { MainLayout } from "./MainLayout";
import { routeTabs, type MainTab, type PrintMode, type SettingsSubTab } from "./routeTable";
import { StartupOverlay, type StartupFailure, type StartupPhase } from "./StartupOverlay";
import { ErrorBoundary } from "./widgets/ErrorBoundary";
import { useBrowserLoginBridge } from "../account";
import { preferencesService } from "../plot/preferences";
import { usePlotRuntimeStore, waitForReadyDocument } from "../plot/runtimeStore";
import { UpdateNotice } from "../updater";
import { MainWindowProvider, type MainWindowProviderValue } from "../workspace";

export type AppView = "diagnostics" | "main";

export interface AppRootProps {
  initialBootPreferences: BootPreferences;
}

function warnPreferenceNotSaved(locale: LocaleCode): void {
  useAppUIStore.getState().triggerToast("warning", translate(locale, "common", "startup.preferenceSaveFailed"));
}

/** Takes launch intents, prepares the Plot service under the start-up overlay, and routes. */
export function AppRoot({ initialBootPreferences }: AppRootProps) {
  // Sign-in callbacks reach this window for the whole session of the app.
  useBrowserLoginBridge();
  const [view, setView] = useState<AppView>("diagnostics");
  const [activeTab, setActiveTab] = useState<MainTab>("console");
  const [settingsSubTab, setSettingsSubTab] = useState<SettingsSubTab>(null);
  const [printMode, setPrintMode] = useState<PrintMode>("batch");
  const [navigationRevision, setNavigationRevision] = useState(0);
  const [clientId, setClientId] = useState<string | null>(null);
  const [phase, setPhase] = useState<StartupPhase>("preparing");
  const [failure, setFailure] = useState<StartupFailure | null>(null);
  const [presentedRevision, setPresentedRevision] = useState<number | null>(null);

  const lastIntent = useRef<ShellLaunchIntent | null>(null);
  const lastRevision = useRef(-1);
  const generation = useRef(createGeneration()).current;
  const reconciled = useRef(false);
  const bootPreferences = useRef(initialBootPreferences);

  const locale = useAppUIStore((s) => s.locale);
  const isDarkMode = useAppUIStore((s) => s.isDarkMode);

  const resetView = useCallback(() => {
    useAppUIStore.getState().resetTransientUI();
    setActiveTab("console");
    setSettingsSubTab(null);
    setPrintMode("batch");
    setClientId(null);
    setView("diagnostics");
  }, []);

  const prepare = useCallback(
    async (intent: ShellLaunchIntent, force: boolean) => {
      if (!shouldPrepare(intent, lastRevision.current, force)) return;
      lastIntent.current = intent;
      lastRevision.current = intent.revision;
      const gen = generation.raise();
      const current = () => generation.isCurrent(gen);

      resetView();
      setPhase("preparing");
      setFailure(null);
      setPresentedRevision(intent.revision);

      try {
        await usePlotRuntimeStore.getState().ensurePlot();
      } catch (e) {
        if (!current()) return;
        setFailure({ messageKey: "startup.plotFailed", detail: errorText(e) });
        setPhase("error");
        return;
      }
      if (!current()) return;

      // Marked done only once its result is applied: a settlement dropped by a newer
      // preparation is run again by that one.
      if (!reconciled.current) {
        const settled = await reconcileBootLocale(bootPreferences.current);
        if (!current()) return;
        useAppUIStore.getState().setLocale(settled.locale);
        if (!settled.localSaved) warnPreferenceNotSaved(settled.locale);
        let themeMode = "";
        try {
          themeMode = (await preferencesService.getUserPrefs()).themeMode;
        } catch {
          themeMode = "";
        }
        if (!current()) return;
        if (themeMode) useAppUIStore.getState().setThemeMode(normalizeThemeMode(themeMode));
        reconciled.current = true;
      }

      const target = intentClientId(intent);
      if (target) {
        usePlotRuntimeStore.getState().selectClient(target);
        const ready = await waitForReadyDocument(target);
        if (!current()) return;
        if (!ready) {
          setFailure({ messageKey: "startup.cadDocumentUnavailable", detail: "" });
          setPhase("error");
          return;
        }
        const tabs = routeTabs(intent.route);
        setActiveTab(tabs.activeTab);
        setSettingsSubTab(tabs.settingsSubTab);
        setPrintMode(tabs.printMode);
        setClientId(target);
        setNavigationRevision((n) => n + 1);
        setView("main");
      } else {
        setClientId(null);
        setView("diagnostics");
      }
      setPhase("ready");
    },
    [generation, resetView],
  );

  const onMainWindowClosed = useCallback(() => {
    generation.raise();
    resetView();
    setPhase("ready");
    setFailure(null);
    setPresentedRevision(null);
  }, [generation, resetView]);

  // Intake: subscribe first, then pull the current intent, so none published between is lost.
  useEffect(() => {
    let stopped = false;
    const take = (intent: ShellLaunchIntent) => {
      if (!stopped) void prepare(intent, false);
    };
    if (!inShell()) {
      take(BROWSER_HOME_INTENT);
      return () => {
        stopped = true;
      };
    }
    const subscriptions: EventSubscription[] = [];
    void (async () => {
      try {
        const intents = subscribeEvent("shell-launch-intent", take);
        subscriptions.push(intents);
        await intents.ready;
        if (stopped) return;
        const closed = subscribeEvent("main-window-closed", () => {
          if (!stopped) onMainWindowClosed();
        });
        subscriptions.push(closed);
        await closed.ready;
        if (stopped) return;
        take(await invoke("get_launch_intent"));
      } catch {
        // The intake stops here; intents of a subscription already in place still arrive.
      }
    })();
    return () => {
      stopped = true;
      for (const s of subscriptions) s.dispose();
    };
  }, [prepare, onMainWindowClosed]);

  // Ask the shell to show the window once the new revision has been rendered. This runs
  // after commit, never behind an animation frame: a hidden webview may never fire one.
  useEffect(() => {
    if (presentedRevision === null || !inShell()) return;
    invoke("present_launch_intent", { revision: presentedRevision }).catch((e: unknown) => {
      console.error("[Vaskor Shell] Failed to present launch destination", e);
    });
  }, [presentedRevision]);

  // Each later return of the Plot service settles the locale again, with fresh boot
  // preferences; a newer phase change drops an unfinished settlement.
  useEffect(() => {
    let cancelled = { value: false };
    const unsubscribe = usePlotRuntimeStore.subscribe((state, previous) => {
      if (state.phase === previous.phase) return;
      cancelled.value = true;
      if (state.phase !== "online" || !reconciled.current) return;
      const token = { value: false };
      cancelled = token;
      void (async () => {
        const boot = await loadBootPreferences();
        if (token.value) return;
        bootPreferences.current = boot;
        const settled = await reconcileBootLocale(boot);
        if (token.value) return;
        useAppUIStore.getState().setLocale(settled.locale);
        if (!settled.localSaved) warnPreferenceNotSaved(settled.locale);
      })();
    });
    return () => {
      cancelled.value = true;
      unsubscribe();
    };
  }, []);

  useEffect(() => {
    document.documentElement.lang = locale;
  }, [locale]);

  useEffect(() => {
    const suppress = (e: Event) => e.preventDefault();
    document.addEventListener("contextmenu", suppress);
    return () => document.removeEventListener("contextmenu", suppress);
  }, []);

  const setLang = useCallback((shortCode: string) => {
    const next = localeFromShortCode(shortCode);
    useAppUIStore.getState().setLocale(next);
    persistLocale(next).catch(() => warnPreferenceNotSaved(next));
  }, []);

  const setIsDarkMode = useCallback((flag: boolean) => {
    const mode = flag ? "dark" : "light";
    useAppUIStore.getState().setThemeMode(mode);
    preferencesService.setUserPref("ui_theme", mode).catch(() => {});
  }, []);

  const onSuccess = useCallback<DashboardControlCenterValue["onSuccess"]>((tab, subTab, mode, id) => {
    useAppUIStore.getState().resetTransientUI();
    setActiveTab(tab ?? "console");
    setSettingsSubTab(subTab ?? null);
    setPrintMode(mode ?? "batch");
    setClientId(id ?? null);
    setNavigationRevision((n) => n + 1);
    if (id) usePlotRuntimeStore.getState().selectClient(id);
    setView("main");
  }, []);

  const onLogoutToDiagnostics = resetView;

  const retry = useCallback(() => {
    if (lastIntent.current) void prepare(lastIntent.current, true);
  }, [prepare]);

  const lang = shortLanguageCode(locale);
  const dashboardValue = useMemo<DashboardControlCenterValue>(
    () => ({ lang, setLang, isDarkMode, onSuccess }),
    [lang, setLang, isDarkMode, onSuccess],
  );

  const mainWindowValue = useMemo<MainWindowProviderValue>(
    () => ({
      lang,
      setLang,
      isDarkMode,
      setIsDarkMode,
      onLogoutToDiagnostics,
      initialActiveTab: activeTab,
      initialSettingsSubTab: settingsSubTab,
      initialPrintMode: printMode,
      initialNavigationRevision: navigationRevision,
      initialClientId: clientId,
    }),
    [lang, setLang, isDarkMode, setIsDarkMode, onLogoutToDiagnostics, activeTab, settingsSubTab, printMode, navigationRevision, clientId],
  );

  return (
    <>
      <div key={view} data-view={view} style={{ height: "100%", animation: "pv-fade-in 0.25s ease-out" }}>
        {view === "diagnostics" ? (
          <DashboardControlCenterProvider value={dashboardValue}>
            <DashboardControlCenter />
          </DashboardControlCenterProvider>
        ) : (
          <ErrorBoundary>
            <MainWindowProvider key={navigationRevision} value={mainWindowValue}>
              <MainLayout />
            </MainWindowProvider>
          </ErrorBoundary>
        )}
      </div>
      <UpdateNotice active={phase === "ready"} location={view} />
      <StartupOverlay phase={phase} failure={failure} onRetry={retry} />
    </>
  );
}
