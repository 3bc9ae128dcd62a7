import { describe, expect, it } from "vitest";

import { useAccountStore } from "./accountStore";
import type { AuthSnapshot } from "./types";

const alice: AuthSnapshot = {
  authenticated: true,
  email: "alice@example.test",
  accountId: "acc_alice",
  displayName: "Alice",
  stats: { totalPrintedSheets: 1 },
  credentialPersistence: "local-sqlite",
  persistentLoginAvailable: true,
};

describe("account store", () => {
  it("starts idle and counts every snapshot change, a cleared one included", () => {
    expect(useAccountStore.getState()).toMatchObject({ phase: "idle", attemptId: null, expiresAt: null, authSnapshot: null, authRevision: 0 });
    useAccountStore.getState().setAuthSnapshot(alice);
    useAccountStore.getState().setAuthSnapshot(null);
    expect(useAccountStore.getState()).toMatchObject({ authSnapshot: null, authRevision: 2 });
  });
});
