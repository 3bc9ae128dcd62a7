// The account records the main window and the sign-in flows share.

/** The shell's sign-in state as `auth_status` and the sign-in commands return it. */
export type AuthSnapshot = Record<string, unknown>;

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
