import { afterEach, describe, expect, it, vi } from "vitest";

import { useAppUIStore } from "../frame/appearance/appUIStore";
import { readStored } from "../frame/lib/storage";
import { ACCOUNT_SNAPSHOT_KEY } from "../frame/lib/storageKeys";
import { installFakeBridge, type FakeBridgeControl } from "../test/fake-bridge/fakeBridge";
import { useAccountStore } from "./accountStore";
import { createBrowserLogin, type BrowserLogin } from "./browserLogin";
import type { AuthSnapshot } from "./types";

const alice: AuthSnapshot = {
  authenticated: true,
  email: "alice@example.test",
  accountId: "acc_alice",
  displayName: "Alice Example",
  stats: { totalPrintedSheets: 12 },
  credentialPersistence: "local-sqlite",
  persistentLoginAvailable: true,
};

const flush = () => vi.advanceTimersByTimeAsync(0);
const toast = () => useAppUIStore.getState().toast;

function setup(): { shell: FakeBridgeControl; login: BrowserLogin; queue: string[] } {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
  const shell = installFakeBridge();
  const queue: string[] = [];
  shell.handle("auth_take_pending_callback", () => queue.shift() ?? null);
  shell.handle("auth_start_browser_login", { attemptId: "att1", expiresInSeconds: 600 });
  shell.handle("auth_cancel_browser_login", null);
  shell.handle("auth_complete_callback", alice);
  shell.handle("set_user_pref", null);
  return { shell, login: createBrowserLogin(), queue };
}

describe("browser sign-in", () => {
  let release: (() => void) | null = null;
  afterEach(() => {
    release?.();
    release = null;
  });

  it("two callback events in quick succession start one drain that takes both URLs, and a URL is completed once", async () => {
    const { shell, login, queue } = setup();
    release = login.retainBrowserLoginBridge();
    await flush();
    queue.push("vaskor-pelvar://auth/callback?code=a&state=s", "vaskor-pelvar://auth/callback?code=a&state=s");
    shell.emit("platform-auth-callback");
    shell.emit("platform-auth-callback");
    await flush();
    expect(shell.callsOf("auth_complete_callback")).toHaveLength(1);
    expect(shell.callsOf("auth_take_pending_callback").length).toBeGreaterThanOrEqual(3);
    expect(useAccountStore.getState().authSnapshot).toEqual(alice);
    expect(JSON.parse(readStored(ACCOUNT_SNAPSHOT_KEY) ?? "null")).toMatchObject({ email: "alice@example.test", verified: true });
    expect(toast()).toMatchObject({ type: "success", message: "Signed in to VAskor." });
  });

  it("callbacks queued before the listener existed are drained once it is in place", async () => {
    const { shell, login, queue } = setup();
    queue.push("vaskor-pelvar://auth/callback?code=early&state=s");
    release = login.retainBrowserLoginBridge();
    await flush();
    expect(shell.callsOf("auth_complete_callback")).toHaveLength(1);
    release();
    release = null;
    expect(shell.listeners("platform-auth-callback")).toBe(0);
  });

  it("a start reply of 900 s arms a 600 s timer whose expiry cancels the attempt in the shell", async () => {
    const { shell, login } = setup();
    shell.handle("auth_start_browser_login", { attemptId: "att9", expiresInSeconds: 900 });
    await login.beginBrowserLogin();
    expect(shell.callsOf("auth_start_browser_login")[0]?.args).toEqual({ lang: "en", theme: "light" });
    expect(useAccountStore.getState()).toMatchObject({ phase: "waiting", attemptId: "att9" });
    await vi.advanceTimersByTimeAsync(599_999);
    expect(useAccountStore.getState().phase).toBe("waiting");
    await vi.advanceTimersByTimeAsync(1);
    expect(useAccountStore.getState()).toMatchObject({ phase: "idle", attemptId: null });
    expect(shell.callsOf("auth_cancel_browser_login").at(-1)?.args).toEqual({ attemptId: "att9" });
    expect(toast()).toMatchObject({ type: "warning", message: "Browser sign-in expired. Please start again." });
  });

  it.each([
    { case: "zero seconds", reply: { attemptId: "a", expiresInSeconds: 0 } },
    { case: "not a number", reply: { attemptId: "a", expiresInSeconds: "600" } },
    { case: "no attempt id", reply: { expiresInSeconds: 600 } },
    { case: "the browser did not open", reply: { reject: "browser_open_failed" } },
  ])("a start with $case fails with the open toast", async ({ reply }) => {
    const { shell, login } = setup();
    shell.handle("auth_start_browser_login", reply);
    await login.beginBrowserLogin();
    expect(useAccountStore.getState().phase).toBe("idle");
    expect(toast()).toMatchObject({ type: "error", message: "The sign-in page could not be opened. Please retry." });
  });

  it("cancelling while the start still runs cancels the attempt the shell then reports", async () => {
    const { shell, login } = setup();
    const started = shell.defer("auth_start_browser_login");
    const begin = login.beginBrowserLogin();
    await flush();
    await login.cancelBrowserLogin();
    expect(useAccountStore.getState().phase).toBe("idle");
    (await started).resolve({ attemptId: "late", expiresInSeconds: 600 });
    await begin;
    await flush();
    expect(shell.callsOf("auth_cancel_browser_login").at(-1)?.args).toEqual({ attemptId: "late" });
    expect(useAccountStore.getState()).toMatchObject({ phase: "idle", attemptId: null });
  });

  it("a completion racing a cancel that has not reached the shell still signs the user in", async () => {
    const { shell, login, queue } = setup();
    await login.beginBrowserLogin();
    const completing = shell.defer("auth_complete_callback");
    queue.push("vaskor-pelvar://auth/callback?code=c&state=s");
    const drain = login.drainBrowserLoginCallbacks();
    await flush();
    const cancelled = shell.defer("auth_cancel_browser_login");
    const cancel = login.cancelBrowserLogin();
    await flush();
    (await completing).resolve(alice);
    await flush();
    (await cancelled).resolve(null);
    await Promise.all([drain, cancel]);
    expect(useAccountStore.getState().authSnapshot).toEqual(alice);
    expect(useAccountStore.getState().phase).toBe("idle");
  });

  it.each([
    { error: "oauth_state_mismatch", toast: null, phase: "waiting" },
    { error: "browser_login_not_pending", toast: null, phase: "waiting" },
    { error: "browser_login_in_progress", toast: null, phase: "waiting" },
    { error: "invalid_auth_callback", toast: null, phase: "waiting" },
    { error: "browser_login_superseded", toast: null, phase: "idle" },
    { error: "browser_login_expired", toast: ["error", "Browser sign-in expired. Please start again."], phase: "idle" },
    { error: "browser_login_cancelled", toast: ["warning", "Browser sign-in was canceled. You can try again."], phase: "idle" },
    { error: "browser_token_exchange_failed", toast: ["error", "Browser sign-in could not be completed. Please retry."], phase: "idle" },
    { error: "network_error", toast: ["error", "Browser sign-in could not be completed. Please retry."], phase: "idle" },
  ])("the shell's $error is shown as its text", async ({ error, toast: expected, phase }) => {
    const { shell, login, queue } = setup();
    await login.beginBrowserLogin();
    const before = toast().id;
    shell.handle("auth_complete_callback", { reject: error });
    queue.push("vaskor-pelvar://auth/callback?code=x&state=s");
    await login.drainBrowserLoginCallbacks();
    expect(useAccountStore.getState().phase).toBe(phase);
    if (expected) expect(toast()).toMatchObject({ type: expected[0], message: expected[1] });
    else expect(toast().id).toBe(before);
    expect(useAccountStore.getState().authSnapshot).toBeNull();
  });

  it("with no attempt running a failed callback shows nothing", async () => {
    const { shell, login, queue } = setup();
    shell.handle("auth_complete_callback", { reject: "browser_login_cancelled" });
    queue.push("vaskor-pelvar://auth/callback?error=access_denied&state=s");
    await login.drainBrowserLoginCallbacks();
    expect(toast().show).toBe(false);
  });
});
