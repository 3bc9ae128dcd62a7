// The browser sign-in attempt and the last sign-in snapshot of this window.
import { create } from "zustand";

import type { AuthSnapshot } from "./types";

export type BrowserLoginPhase = "idle" | "starting" | "waiting" | "canceling";

export interface AccountState {
  phase: BrowserLoginPhase;
  attemptId: string | null;
  /** Local deadline of the attempt, milliseconds since the epoch. */
  expiresAt: number | null;
  authSnapshot: AuthSnapshot | null;
  authRevision: number;
  setPhase(phase: BrowserLoginPhase): void;
  setAttempt(attemptId: string | null, expiresAt: number | null): void;
  /** Back to idle without an attempt. */
  resetAttempt(): void;
  /** Stores the snapshot and counts the change in one update. */
  setAuthSnapshot(snapshot: AuthSnapshot | null): void;
}

export const useAccountStore = create<AccountState>()((set) => ({
  phase: "idle",
  attemptId: null,
  expiresAt: null,
  authSnapshot: null,
  authRevision: 0,
  setPhase: (phase) => set({ phase }),
  setAttempt: (attemptId, expiresAt) => set({ attemptId, expiresAt }),
  resetAttempt: () => set({ phase: "idle", attemptId: null, expiresAt: null }),
  setAuthSnapshot: (snapshot) => set((s) => ({ authSnapshot: snapshot, authRevision: s.authRevision + 1 })),
}));
