// The account area's engine surface: sign-in, the account store and slice, job reports. Its
// components are in ui.ts.
export { useAccountSlice, storeAccountView, UNKNOWN_VERSION_TEXT, type AccountSlice } from "./accountSlice";
export { useAccountStore, type AccountState, type BrowserLoginPhase } from "./accountStore";
export { connectionStatus, storedAccountView, toAccountView, webPageLanguage } from "./accountView";
export {
  beginBrowserLogin,
  cancelBrowserLogin,
  drainBrowserLoginCallbacks,
  openPlatformAccount,
  retainBrowserLoginBridge,
  signOutAccount,
} from "./browserLogin";
export { useBrowserLoginBridge } from "./useBrowserLoginBridge";
export {
  reportPrintJob,
  reportPrintJobResult,
  reportSheetSetPublish,
  type PrintJobPayload,
  type SheetSetReportItem,
} from "./printJobReport";
export type { AccountView, AuthSnapshot, VerificationStatus } from "./types";
