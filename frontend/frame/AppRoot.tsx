import { useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef } from "react";

import { useAppUIStore } from "./appearance/appUIStore";
import { useDocumentLanguage } from "./appearance/useDocumentLanguage";
import { loadBootPreferences, persistLocale, reconcileBootLocale } from "./appearance/bootLocale";
import { normalizeThemeMode } from "./appearance/theme";
import { inShell, invoke } from "./bridge/bridge";
import type { BootPreferences, ShellLaunchIntent } from "./bridge/commands";
import { DashboardControlCenter, DashboardControlCenterProvider, type DashboardControlCenterValue } from "./dashboard/ui";
import { BROWSER_HOME_INTENT, intentClientId, shouldPrepare } from "./intake";
import { errorText } from "./lib/errorText";
import { createGeneration } from "./lib/staleness";
import { localeFromShortCode, shortLanguageCode, type LocaleCode } from "./messages/locale";
import { translate } from "./messages/translate";
import { startLaunchIntake, type LaunchIntake } from "./launchIntake";
import { startupStateFor, startupTransition } from "./startupMachine";
import { MainLayout } from "./MainLayout";
import { StartupOverlay } from "./StartupOverlay";
import { ErrorBoundary } from "./widgets/ErrorBoundary";
import { useBrowserLoginBridge } from "../account";
import { preferencesService } from "../plot/preferences";
import { usePlotRuntimeStore, waitForReadyDocument } from "../plot/runtimeStore";
import { UpdateNotice } from "../updater/ui";
import type { MainWindowProviderValue } from "../workspace";
import { MainWindowProvider } from "../workspace/ui";

export type { AppView } from "./startupMachine";

export interface AppRootProps {
  initialBootPreferences: BootPreferences;
  /**
   * An intake the page started before rendering, with the intent it had taken by then: the
   * first render is already that intent's, so the window is presented from the first commit.
   * Without one, the root starts its own intake at mount and stops it at unmount.
   */
  launchIntake?: LaunchIntake;
  initialIntent?: ShellLaunchIntent | null;
}

function warnPreferenceNotSaved(locale: LocaleCode): void {
  useAppUIStore.getState().triggerToast("warning", translate(locale, "common", "startup.preferenceSaveFailed"));
}

const resetTransientUI = () => useAppUIStore.getState().resetTransientUI();

/** Takes launch intents, prepares the Plot service under the start-up overlay, and routes. */
export function AppRoot({ initialBootPreferences, launchIntake, initialIntent = null }: AppRootProps) {
  // Sign-in callbacks reach this window for the whole session of the app.
  useBrowserLoginBridge();
  const [startup, send] = useReducer(startupTransition, initialIntent, startupStateFor);
  const { view, activeTab, settingsSubTab, printMode, navigationRevision, clientId } = startup.screen;

  // The intent taken last: a newer revision replaces it, a retry prepares it again.
  const lastIntent = useRef<ShellLaunchIntent | null>(null);
  const generation = useRef(createGeneration()).current;
  const reconciled = useRef(false);
  const bootPreferences = useRef(initialBootPreferences);

  const locale = useAppUIStore((s) => s.locale);
  const isDarkMode = useAppUIStore((s) => s.isDarkMode);

  const prepare = useCallback(
    async (intent: ShellLaunchIntent, force: boolean) => {
      if (!shouldPrepare(intent, lastIntent.current?.revision ?? -1, force)) return;
      lastIntent.current = intent;
      const gen = generation.raise();
      const current = () => generation.isCurrent(gen);

      resetTransientUI();
      send({ type: "prepare", revision: intent.revision });

      try {
        await usePlotRuntimeStore.getState().ensurePlot();
      } catch (e) {
        if (!current()) return;
        send({ type: "plotFailed", detail: errorText(e) });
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
        send(ready ? { type: "openMain", route: intent.route, clientId: target } : { type: "documentUnavailable" });
      } else {
        send({ type: "openDiagnostics" });
      }
    },
    [generation],
  );

  const onMainWindowClosed = useCallback(() => {
    generation.raise();
    resetTransientUI();
    send({ type: "mainWindowClosed" });
  }, [generation]);

  // Intake: the page's own when it started one, else one of this mount's.
  useEffect(() => {
    if (!inShell()) {
      void prepare(BROWSER_HOME_INTENT, false);
      return;
    }
    const intake = launchIntake ?? startLaunchIntake();
    const detach = intake.attach({
      intent: (intent) => void prepare(intent, false),
      closed: onMainWindowClosed,
    });
    return () => {
      detach();
      if (!launchIntake) intake.dispose();
    };
  }, [prepare, onMainWindowClosed, launchIntake]);

  // Ask the shell to show the window once the new revision has been rendered: in the commit
  // that puts it on the page, before the views' own effects start their work, and never
  // behind an animation frame, which a hidden webview may never fire.
  const { presentedRevision } = startup;
  useLayoutEffect(() => {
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

  useDocumentLanguage(locale);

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
    resetTransientUI();
    send({ type: "dashboardChose", tab, settingsSubTab: subTab, printMode: mode, clientId: id });
    if (id) usePlotRuntimeStore.getState().selectClient(id);
  }, []);

  const onLogoutToDiagnostics = useCallback(() => {
    resetTransientUI();
    send({ type: "loggedOut" });
  }, []);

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
      <UpdateNotice active={startup.phase === "ready"} location={view} />
      <StartupOverlay phase={startup.phase} failure={startup.failure} onRetry={retry} />
    </>
  );
}
