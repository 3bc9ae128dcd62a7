// The browser sign-in driver of this window: starts and cancels attempts in the shell,
// listens for the shell's callback event and completes every queued callback once.
// `attemptSequence` orders overlapping operations, so a late outcome of a superseded one
// changes nothing.
import { invoke, subscribeEvent, type EventSubscription } from "../frame/bridge/bridge";
import { useAppUIStore } from "../frame/appearance/appUIStore";
import { errorText } from "../frame/lib/errorText";
import { writeStored } from "../frame/lib/storage";
import { ACCOUNT_SNAPSHOT_KEY } from "../frame/lib/storageKeys";
import { translate } from "../frame/messages/translate";
import type { MessageKey } from "../frame/messages/registry";
import { preferencesService } from "../plot/preferences";
import { useAccountStore } from "./accountStore";
import { toAccountView, webPageLanguage } from "./accountView";
import { AUTH_CALLBACK_EVENT, type AccountSection } from "./shellCommands";

export const MAX_ATTEMPT_SECONDS = 600;
export const HANDLED_CALLBACK_LIMIT = 128;

type LoginToastKey = "signedIn" | "browserOpenFailed" | "browserLoginFailed" | "browserExpired" | "browserCanceled" | "browserCancelFailed";

function toast(type: "success" | "warning" | "error", key: LoginToastKey) {
  const ui = useAppUIStore.getState();
  ui.triggerToast(type, translate(ui.locale, "common", `loginUi.${key}` as MessageKey));
}

/** Silently ignored completion errors: replays, strays and callbacks of another attempt. */
const IGNORED_ERRORS = ["oauth_state_mismatch", "browser_login_not_pending", "browser_login_in_progress", "invalid_auth_callback"];

export interface BrowserLogin {
  beginBrowserLogin(): Promise<void>;
  cancelBrowserLogin(): Promise<void>;
  drainBrowserLoginCallbacks(): Promise<void>;
  retainBrowserLoginBridge(): () => void;
}

export function createBrowserLogin(): BrowserLogin {
  let attemptSequence = 0;
  let expiryTimer: ReturnType<typeof setTimeout> | null = null;
  const handledCallbackUrls = new Set<string>();
  let bridgeCount = 0;
  let listener: EventSubscription | null = null;
  let settingUp = false;
  let running: Promise<void> | null = null;
  let drainAgain = false;

  const store = () => useAccountStore.getState();
  const clearExpiry = () => {
    if (expiryTimer !== null) clearTimeout(expiryTimer);
    expiryTimer = null;
  };
  const reset = () => {
    clearExpiry();
    store().resetAttempt();
  };

  async function beginBrowserLogin() {
    if (store().phase !== "idle") return;
    const n = ++attemptSequence;
    store().setPhase("starting");
    store().setAttempt(null, null);
    const ui = useAppUIStore.getState();
    try {
      const reply = await invoke("auth_start_browser_login", {
        lang: webPageLanguage(ui.locale),
        theme: ui.isDarkMode ? "dark" : "light",
      });
      if (attemptSequence !== n) {
        // Cancelled while the shell started it: end the attempt it reports.
        void invoke("auth_cancel_browser_login", { attemptId: reply?.attemptId }).catch(() => {});
        return;
      }
      const seconds = reply?.expiresInSeconds;
      if (typeof reply?.attemptId !== "string" || reply.attemptId === "" || typeof seconds !== "number" || !Number.isFinite(seconds) || seconds <= 0) {
        throw new Error("invalid_browser_login_start");
      }
      const waitMs = Math.min(seconds, MAX_ATTEMPT_SECONDS) * 1000;
      const attemptId = reply.attemptId;
      store().setPhase("waiting");
      store().setAttempt(attemptId, Date.now() + waitMs);
      expiryTimer = setTimeout(() => {
        expiryTimer = null;
        if (attemptSequence !== n || store().attemptId !== attemptId) return;
        attemptSequence++;
        reset();
        void invoke("auth_cancel_browser_login", { attemptId }).catch(() => {});
        toast("warning", "browserExpired");
      }, waitMs);
      void drainBrowserLoginCallbacks();
    } catch {
      if (attemptSequence !== n) return;
      reset();
      toast("error", "browserOpenFailed");
    }
  }

  async function cancelBrowserLogin() {
    const { phase, attemptId } = store();
    if (phase === "idle" || phase === "canceling") return;
    const n = ++attemptSequence;
    clearExpiry();
    store().setPhase("canceling");
    try {
      await invoke("auth_cancel_browser_login", attemptId ? { attemptId } : {});
    } catch {
      if (attemptSequence === n) toast("error", "browserCancelFailed");
    }
    if (attemptSequence === n) reset();
  }

  async function completeCallback(url: string) {
    if (handledCallbackUrls.has(url)) return;
    handledCallbackUrls.add(url);
    if (handledCallbackUrls.size > HANDLED_CALLBACK_LIMIT) {
      handledCallbackUrls.delete(handledCallbackUrls.values().next().value as string);
    }
    const n = attemptSequence;
    const before = { revision: store().authRevision, phase: store().phase };
    try {
      const snapshot = await invoke("auth_complete_callback", { callbackUrl: url });
      const now = store();
      // A cancel that had not reached the shell yet loses to the completed sign-in.
      const raced = attemptSequence === n + 1 && now.authRevision === before.revision && (now.phase === "idle" || now.phase === "canceling");
      if (attemptSequence !== n && !raced) return;
      const view = toAccountView(snapshot);
      attemptSequence++;
      reset();
      writeStored(ACCOUNT_SNAPSHOT_KEY, JSON.stringify(view));
      void preferencesService.saveLastLoginEmail(view.email).catch(() => {});
      store().setAuthSnapshot(snapshot);
      toast("success", "signedIn");
    } catch (e) {
      if (attemptSequence !== n) return;
      const text = errorText(e);
      if (IGNORED_ERRORS.some((code) => text.includes(code))) return;
      if (text.includes("browser_login_superseded")) {
        if (before.phase !== "idle") {
          attemptSequence++;
          reset();
        }
        return;
      }
      if (before.phase === "idle") return;
      attemptSequence++;
      reset();
      if (text.includes("browser_login_expired")) toast("error", "browserExpired");
      else if (text.includes("browser_login_cancelled")) toast("warning", "browserCanceled");
      else toast("error", "browserLoginFailed");
    }
  }

  function drainBrowserLoginCallbacks(): Promise<void> {
    drainAgain = true;
    if (running) return running;
    running = (async () => {
      try {
        while (drainAgain) {
          drainAgain = false;
          for (;;) {
            const url = await invoke("auth_take_pending_callback");
            if (typeof url !== "string") break;
            await completeCallback(url);
          }
        }
      } catch {
        // The next signal starts a new drain.
      } finally {
        running = null;
      }
    })();
    return running;
  }

  function retainBrowserLoginBridge(): () => void {
    bridgeCount++;
    if (!listener && !settingUp) {
      settingUp = true;
      const subscription = subscribeEvent(AUTH_CALLBACK_EVENT, () => void drainBrowserLoginCallbacks());
      subscription.ready.then(
        () => {
          settingUp = false;
          if (bridgeCount === 0) {
            subscription.dispose();
            return;
          }
          listener = subscription;
          // Callbacks queued before anyone listened.
          void drainBrowserLoginCallbacks();
        },
        () => {
          settingUp = false;
          subscription.dispose();
          if (store().phase !== "idle") toast("error", "browserLoginFailed");
        },
      );
    } else if (listener) {
      void drainBrowserLoginCallbacks();
    }
    let released = false;
    return () => {
      if (released) return;
      released = true;
      bridgeCount--;
      // The last holder gone: the listener goes at once (one still being set up goes as
      // soon as it is), and a new holder sets up a new one.
      if (bridgeCount > 0 || !listener) return;
      listener.dispose();
      listener = null;
    };
  }

  return { beginBrowserLogin, cancelBrowserLogin, drainBrowserLoginCallbacks, retainBrowserLoginBridge };
}

const browserLogin = createBrowserLogin();
export const beginBrowserLogin = browserLogin.beginBrowserLogin;
export const cancelBrowserLogin = browserLogin.cancelBrowserLogin;
export const drainBrowserLoginCallbacks = browserLogin.drainBrowserLoginCallbacks;
export const retainBrowserLoginBridge = browserLogin.retainBrowserLoginBridge;

/** Signs out in the shell and forgets this window's snapshot. */
export async function signOutAccount(): Promise<void> {
  await cancelBrowserLogin();
  await invoke("auth_logout");
  useAccountStore.getState().setAuthSnapshot(null);
}

/** Opens an account page in the system browser, signed in when a session exists. */
export function openPlatformAccount(section: AccountSection = "overview"): Promise<null> {
  return invoke("open_platform_account", { lang: webPageLanguage(useAppUIStore.getState().locale), section });
}
