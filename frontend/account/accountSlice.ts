// The main window's account keys: the signed-in user (from this window's last sign-in, else
// the stored record shown as "verifying"), its refresh from the shell, and the build's
// version and date for About.
import { useCallback, useEffect, useMemo, useRef, useState, type Dispatch, type SetStateAction } from "react";

import { appVersion as shellAppVersion, inShell, invoke } from "../frame/bridge/bridge";
import { readStored, removeStored, writeStored } from "../frame/lib/storage";
import { ACCOUNT_SNAPSHOT_KEY } from "../frame/lib/storageKeys";
import { useAccountStore } from "./accountStore";
import { storedAccountView, toAccountView } from "./accountView";
import type { AccountView, AuthSnapshot } from "./types";

export interface AccountSlice {
  currentUser: AccountView | null;
  setCurrentUser: Dispatch<SetStateAction<AccountView | null>>;
  refreshAccount(): Promise<AuthSnapshot | null>;
  /** "v" and the application version, "—" until known. */
  appVersion: string;
  /** The build date, "—" until known. */
  releaseDate: string;
}

export const UNKNOWN_VERSION_TEXT = "—";

function viewOf(snapshot: AuthSnapshot | null): AccountView | null {
  try {
    return snapshot ? toAccountView(snapshot) : null;
  } catch {
    return null;
  }
}

function initialUser(): AccountView | null {
  return viewOf(useAccountStore.getState().authSnapshot) ?? storedAccountView(readStored(ACCOUNT_SNAPSHOT_KEY));
}

export function storeAccountView(view: AccountView | null): void {
  if (view) writeStored(ACCOUNT_SNAPSHOT_KEY, JSON.stringify(view));
  else removeStored(ACCOUNT_SNAPSHOT_KEY);
}

interface AccountSliceInput {
  /** Closes the sign-in dialog once a sign-in commits. */
  onSignedIn?(): void;
}

export function useAccountSlice(input: AccountSliceInput = {}): AccountSlice {
  const [currentUser, setCurrentUser] = useState<AccountView | null>(initialUser);
  const [appVersion, setAppVersion] = useState(UNKNOWN_VERSION_TEXT);
  const [releaseDate, setReleaseDate] = useState(UNKNOWN_VERSION_TEXT);
  const authRevision = useAccountStore((s) => s.authRevision);
  const onSignedIn = useRef(input.onSignedIn);
  onSignedIn.current = input.onSignedIn;

  const refreshAccount = useCallback(async (): Promise<AuthSnapshot | null> => {
    const revision = useAccountStore.getState().authRevision;
    setCurrentUser((user) => (user ? { ...user, verified: false, verificationStatus: "verifying" } : user));
    try {
      const snapshot = await invoke("auth_status");
      if (useAccountStore.getState().authRevision !== revision) {
        // A sign-in or sign-out overtook this refresh: its result stands.
        const latest = useAccountStore.getState().authSnapshot;
        if (!latest) throw new Error("authentication_required");
        return latest;
      }
      const view = viewOf(snapshot);
      setCurrentUser(view);
      storeAccountView(view);
      return snapshot;
    } catch (e) {
      if (useAccountStore.getState().authRevision === revision) {
        setCurrentUser((user) => (user ? { ...user, verified: false, verificationStatus: "unavailable" } : user));
        console.error("[PlatformAuth] refresh failed", e);
      }
      throw e;
    }
  }, []);

  // Once per main-window state: the shell says who is signed in.
  useEffect(() => {
    refreshAccount().catch(() => {});
  }, [refreshAccount]);

  // Every sign-in or sign-out of this window replaces the shown user.
  const firstRevision = useRef(authRevision);
  useEffect(() => {
    if (authRevision === firstRevision.current) return;
    const view = viewOf(useAccountStore.getState().authSnapshot);
    setCurrentUser(view);
    if (view) onSignedIn.current?.();
  }, [authRevision]);

  useEffect(() => {
    if (!inShell()) return;
    let live = true;
    shellAppVersion().then(
      (v) => live && setAppVersion(`v${v}`),
      () => {},
    );
    invoke("get_build_info").then(
      (info) => live && typeof info?.builtAt === "string" && setReleaseDate(info.builtAt.slice(0, 10)),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  return useMemo(
    () => ({ currentUser, setCurrentUser, refreshAccount, appVersion, releaseDate }),
    [currentUser, refreshAccount, appVersion, releaseDate],
  );
}
