// The account records the main window and the sign-in flows share.

/** The shell's sign-in state as `auth_status` and the sign-in commands return it; never a token. */
export interface AuthSnapshot {
  authenticated: boolean;
  email: string | null;
  accountId: string | null;
  displayName: string | null;
  /** The platform's statistics exactly as it sent them (any JSON value). */
  stats: unknown;
  credentialPersistence: string;
  persistentLoginAvailable: boolean;
}

export type VerificationStatus = "verifying" | "verified" | "unavailable";

/** The main window's `currentUser`; also stored as the local account snapshot. */
export interface AccountView {
  email: string;
  name: string;
  totalPrintedSheets: number;
  credentialPersistence: string;
  persistentLoginAvailable: boolean;
  verified: boolean;
  verificationStatus?: VerificationStatus;
}
