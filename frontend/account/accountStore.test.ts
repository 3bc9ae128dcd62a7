import { describe, expect, it } from "vitest";

import { useAccountStore } from "./accountStore";

describe("account store", () => {
  it("starts idle and counts every snapshot change, a cleared one included", () => {
    expect(useAccountStore.getState()).toMatchObject({ phase: "idle", attemptId: null, expiresAt: null, authSnapshot: null, authRevision: 0 });
    useAccountStore.getState().setAuthSnapshot({ signedIn: true });
    useAccountStore.getState().setAuthSnapshot(null);
    expect(useAccountStore.getState()).toMatchObject({ authSnapshot: null, authRevision: 2 });
  });
});
