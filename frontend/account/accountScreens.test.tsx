import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";

import { MainSidebar } from "../frame/MainSidebar";
import { readStored, writeStored } from "../frame/lib/storage";
import { ACCOUNT_SNAPSHOT_KEY } from "../frame/lib/storageKeys";
import { GlobalDialogLayer } from "../frame/widgets/GlobalDialogLayer";
import { installFakeBridge } from "../test/fake-bridge/fakeBridge";
import { renderInMainWindow } from "../test/render";
import { useAccountStore } from "./accountStore";
import type { AccountView, AuthSnapshot } from "./types";

const alice: AccountView = {
  email: "alice@example.test",
  name: "Alice Example",
  totalPrintedSheets: 1,
  credentialPersistence: "memory",
  persistentLoginAvailable: false,
  verified: true,
  verificationStatus: "verified",
};

const aliceSnapshot: AuthSnapshot = {
  authenticated: true,
  email: "alice@example.test",
  accountId: "acc_alice",
  displayName: "Alice Example",
  stats: { totalPrintedSheets: 1234 },
  credentialPersistence: "local-sqlite",
  persistentLoginAvailable: true,
};

async function openPopover(signedIn = true) {
  const view = renderInMainWindow(<MainSidebar />);
  if (signedIn) await waitFor(() => expect(view.value.state.currentUser).not.toBeNull());
  await userEvent.click(screen.getByRole("button", { name: signedIn ? /alice@example.test/ : "Click to log in to system" }));
  return view;
}

describe("account popover", () => {
  it("shows who is signed in, counts in the locale's plural and signs out", async () => {
    const shell = installFakeBridge();
    shell.handle("auth_status", aliceSnapshot);
    shell.handle("auth_logout", null);
    shell.handle("open_platform_account", null);
    shell.handle("auth_status", { ...aliceSnapshot, stats: { totalPrintedSheets: 1 }, credentialPersistence: "memory", persistentLoginAvailable: false });
    const view = await openPopover();
    const popover = screen.getByRole("region", { name: "Account" });
    expect(within(popover).getByText("Alice Example")).toBeInTheDocument();
    expect(within(popover).getByText("1 sheet")).toBeInTheDocument();
    expect(within(popover).getByText("This session only")).toBeInTheDocument();
    expect(within(popover).getByText("Online")).toBeInTheDocument();

    await userEvent.click(within(popover).getByRole("button", { name: "Account, devices and password" }));
    expect(shell.callsOf("open_platform_account")[0]?.args).toEqual({ lang: "en", section: "security" });

    writeStored(ACCOUNT_SNAPSHOT_KEY, JSON.stringify(alice));
    await userEvent.click(within(popover).getByRole("button", { name: "Sign out" }));
    await waitFor(() => expect(view.value.state.showUserPopover).toBe(false));
    expect(shell.callsOf("auth_logout")).toHaveLength(1);
    expect(view.value.state.currentUser).toBeNull();
    expect(readStored(ACCOUNT_SNAPSHOT_KEY)).toBeNull();
  });

  it("asks the shell again on opening, so a platform gone down shows as unavailable, not online", async () => {
    const shell = installFakeBridge();
    shell.handle("auth_status", aliceSnapshot);
    const view = await openPopover();
    expect(within(screen.getByRole("region", { name: "Account" })).getByText("Online")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: /alice@example.test/ }));
    await waitFor(() => expect(view.value.state.showUserPopover).toBe(false));
    shell.handle("auth_status", { reject: "platform_unreachable" });
    await userEvent.click(screen.getByRole("button", { name: /alice@example.test/ }));
    const popover = screen.getByRole("region", { name: "Account" });
    await waitFor(() => expect(within(popover).queryByText("Online")).toBeNull());
    await waitFor(() => expect(popover.querySelector("[data-status]")).toHaveAttribute("data-status", "unavailable"));
  });

  it("keeps the user and says so when sign-out fails", async () => {
    const shell = installFakeBridge();
    shell.handle("auth_status", aliceSnapshot);
    shell.handle("auth_logout", { reject: "Plot service is not ready" });
    const view = await openPopover();
    expect(within(screen.getByRole("region", { name: "Account" })).getByText("1,234 sheets")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Sign out" }));
    await waitFor(() => expect(view.value.state.toast).toMatchObject({ show: true, message: "Unable to sign out. Try again." }));
    expect(screen.getByRole("region", { name: "Account" })).toBeInTheDocument();
  });

  it("signed out, Sign in closes the popover, opens the sign-in dialog and starts a browser sign-in", async () => {
    const shell = installFakeBridge();
    shell.handle("auth_status", { ...aliceSnapshot, authenticated: false, email: null });
    const started = shell.defer("auth_start_browser_login");
    const view = await openPopover(false);
    expect(screen.getByText("Account sign-in")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Sign in" }));
    expect(view.value.state.showUserPopover).toBe(false);
    expect(view.value.state.showLoginBlocker).toBe(true);
    (await started).reject("browser_open_failed");
  });
});

describe("sign-in dialog", () => {
  it("follows the attempt: opening, waiting with Cancel, idle again with Sign in again", async () => {
    const shell = installFakeBridge();
    shell.handle("auth_status", { ...aliceSnapshot, authenticated: false, email: null });
    shell.handle("auth_take_pending_callback", null);
    shell.handle("auth_cancel_browser_login", null);
    const started = shell.defer("auth_start_browser_login");
    renderInMainWindow(<GlobalDialogLayer />, { showLoginBlocker: true });
    expect(screen.getByRole("heading", { name: "Sign in to VAskor" })).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Sign in" }));
    expect(screen.getByRole("heading", { name: "Opening browser…" })).toBeInTheDocument();
    await act(async () => (await started).resolve({ attemptId: "a1", expiresInSeconds: 600 }));
    expect(screen.getByRole("heading", { name: "Continue in your browser" })).toBeInTheDocument();
    expect(screen.getByRole("status")).toHaveTextContent("Waiting for sign-in…");
    await userEvent.click(screen.getByRole("button", { name: "Cancel sign-in" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Sign in again" })).toBeInTheDocument());
    expect(shell.callsOf("auth_cancel_browser_login")[0]?.args).toEqual({ attemptId: "a1" });
  });

  it("closes itself when a sign-in commits and the user appears", async () => {
    const shell = installFakeBridge();
    shell.handle("auth_status", { ...aliceSnapshot, authenticated: false, email: null });
    const view = renderInMainWindow(<GlobalDialogLayer />, { showLoginBlocker: true });
    await waitFor(() => expect(shell.callsOf("auth_status")).toHaveLength(1));
    act(() => useAccountStore.getState().setAuthSnapshot(aliceSnapshot));
    await waitFor(() => expect(view.value.state.currentUser).toMatchObject({ email: "alice@example.test", totalPrintedSheets: 1234 }));
  });
});

describe("account refresh", () => {
  it("a stored account shows as verifying, then unavailable when the shell cannot say", async () => {
    const shell = installFakeBridge();
    writeStored(ACCOUNT_SNAPSHOT_KEY, JSON.stringify({ email: "bob@example.test", name: "bob", secureStoreAvailable: true }));
    const status = shell.defer("auth_status");
    const view = renderInMainWindow(<MainSidebar />);
    expect(view.value.state.currentUser).toMatchObject({ email: "bob@example.test", verificationStatus: "verifying", credentialPersistence: "system-secure" });
    await act(async () => (await status).reject("network_error"));
    expect(view.value.state.currentUser).toMatchObject({ verified: false, verificationStatus: "unavailable" });
    expect(readStored(ACCOUNT_SNAPSHOT_KEY)).not.toBeNull();
  });

  it("a signed-out answer forgets the stored account", async () => {
    const shell = installFakeBridge();
    writeStored(ACCOUNT_SNAPSHOT_KEY, JSON.stringify(alice));
    shell.handle("auth_status", { ...aliceSnapshot, authenticated: false, email: null });
    const view = renderInMainWindow(<MainSidebar />);
    await waitFor(() => expect(view.value.state.currentUser).toBeNull());
    expect(readStored(ACCOUNT_SNAPSHOT_KEY)).toBeNull();
  });
});
