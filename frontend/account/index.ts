export { useAccountSlice, UNKNOWN_VERSION_TEXT, type AccountSlice } from "./accountSlice";
export { useAccountStore, type AccountState, type BrowserLoginPhase } from "./accountStore";
export type { AccountView, AuthSnapshot, VerificationStatus } from "./types";
