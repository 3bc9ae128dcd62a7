// The shell's account snapshots (`auth_status`) of the screens' one user.

/**
 * Carol signed in, with a Han name and a sheet count that needs the locale's grouping; her
 * sign-in kept in the keychain, or for this session only where the keychain is unavailable.
 */
export function signedInCarol(persistent: boolean) {
  return {
    authenticated: true,
    email: "carol@example.test",
    accountId: "acc_carol",
    displayName: "陈卡罗 Carol",
    stats: { totalPrintedSheets: 12345 },
    credentialPersistence: persistent ? "persistent" : "memory",
    persistentLoginAvailable: persistent,
  };
}

/** Nobody signed in, on a machine without a keychain. */
export const SIGNED_OUT = { ...signedInCarol(false), authenticated: false, email: null, accountId: null, displayName: null, stats: { totalPrintedSheets: 0 } };
