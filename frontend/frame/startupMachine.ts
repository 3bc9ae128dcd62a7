// Start-up as a state machine: the launch intent is prepared under the overlay, then the
// window shows the main view at the intent's route or the diagnostics view. The shell's
// events and the user's choices are events; the screen follows from the state alone.
import type { StartupFailure } from "./StartupOverlay";
import { routeTabs, type MainTab, type PrintMode, type RouteTabs, type SettingsSubTab } from "./routeTable";

export type AppView = "diagnostics" | "main";

/** What the window shows under the overlay. */
export interface StartupScreen {
  view: AppView;
  activeTab: MainTab;
  settingsSubTab: SettingsSubTab;
  printMode: PrintMode;
  clientId: string | null;
  /** Raised at each entry into the main view, so the main window starts afresh. */
  navigationRevision: number;
}

interface Common {
  screen: StartupScreen;
  /** The intent revision the shell is asked to present, once rendered. */
  presentedRevision: number | null;
}

export type StartupState =
  | (Common & { phase: "preparing"; failure: null })
  | (Common & { phase: "ready"; failure: null })
  | (Common & { phase: "error"; failure: StartupFailure });

export type StartupEvent =
  /** A launch intent is taken (or retried): the screen goes home under the overlay. */
  | { type: "prepare"; revision: number }
  | { type: "plotFailed"; detail: string }
  | { type: "documentUnavailable" }
  /** The intent named a client whose drawing is ready. */
  | { type: "openMain"; route: string | null | undefined; clientId: string }
  /** The intent named no client. */
  | { type: "openDiagnostics" }
  | { type: "mainWindowClosed" }
  /** The dashboard sent the user into the main view. */
  | { type: "dashboardChose"; tab?: MainTab; settingsSubTab?: SettingsSubTab; printMode?: PrintMode; clientId?: string }
  | { type: "loggedOut" };

const homeScreen = (navigationRevision: number): StartupScreen => ({
  view: "diagnostics",
  activeTab: "console",
  settingsSubTab: null,
  printMode: "batch",
  clientId: null,
  navigationRevision,
});

export const initialStartupState: StartupState = {
  phase: "preparing",
  failure: null,
  screen: homeScreen(0),
  presentedRevision: null,
};

/** The first state: already preparing `intent` when the page took one before its first render. */
export function startupStateFor(intent: { revision: number } | null): StartupState {
  return intent ? startupTransition(initialStartupState, { type: "prepare", revision: intent.revision }) : initialStartupState;
}

const mainScreen = (from: StartupScreen, tabs: RouteTabs, clientId: string | null): StartupScreen => ({
  view: "main",
  ...tabs,
  clientId,
  navigationRevision: from.navigationRevision + 1,
});

/** The next state; an event the state does not take returns the same object. */
export function startupTransition(state: StartupState, event: StartupEvent): StartupState {
  const home = homeScreen(state.screen.navigationRevision);
  switch (event.type) {
    case "prepare":
      return { phase: "preparing", failure: null, screen: home, presentedRevision: event.revision };
    case "plotFailed":
      if (state.phase !== "preparing") return state;
      return { ...state, phase: "error", failure: { messageKey: "startup.plotFailed", detail: event.detail } };
    case "documentUnavailable":
      if (state.phase !== "preparing") return state;
      return { ...state, phase: "error", failure: { messageKey: "startup.cadDocumentUnavailable", detail: "" } };
    case "openMain":
      if (state.phase !== "preparing") return state;
      return { ...state, phase: "ready", screen: mainScreen(state.screen, routeTabs(event.route), event.clientId) };
    case "openDiagnostics":
      if (state.phase !== "preparing") return state;
      return { ...state, phase: "ready", screen: home };
    case "mainWindowClosed":
      return { phase: "ready", failure: null, screen: home, presentedRevision: null };
    case "dashboardChose": {
      const tabs: RouteTabs = {
        activeTab: event.tab ?? "console",
        settingsSubTab: event.settingsSubTab ?? null,
        printMode: event.printMode ?? "batch",
      };
      return { ...state, screen: mainScreen(state.screen, tabs, event.clientId ?? null) };
    }
    case "loggedOut":
      return { ...state, screen: home };
  }
}
