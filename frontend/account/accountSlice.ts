import { useCallback, useMemo, useState, type Dispatch, type SetStateAction } from "react";

import type { AccountView } from "./types";

export interface AccountSlice {
  currentUser: AccountView | null;
  setCurrentUser: Dispatch<SetStateAction<AccountView | null>>;
  refreshAccount(): Promise<void>;
  /** "v" and the application version, "—" until known. */
  appVersion: string;
  /** The build date, "—" until known. */
  releaseDate: string;
}

export const UNKNOWN_VERSION_TEXT = "—";

/** The main window's account keys; the refresh and the version query come with the account pages. */
export function useAccountSlice(): AccountSlice {
  const [currentUser, setCurrentUser] = useState<AccountView | null>(null);
  const [appVersion] = useState(UNKNOWN_VERSION_TEXT);
  const [releaseDate] = useState(UNKNOWN_VERSION_TEXT);
  const refreshAccount = useCallback(async () => {}, []);
  return useMemo(
    () => ({ currentUser, setCurrentUser, refreshAccount, appVersion, releaseDate }),
    [currentUser, refreshAccount, appVersion, releaseDate],
  );
}
