// Pure rules of the account view: the snapshot as the main window shows it, the record
// kept in local storage across restarts, and the language of the platform's web pages.
import type { LocaleCode } from "../frame/messages/locale";
import type { AccountView, AuthSnapshot } from "./types";

/** "en" for en-US, "zh-Hant" for zh-TW, otherwise "zh-CN". */
export function webPageLanguage(locale: LocaleCode | string): "en" | "zh-Hant" | "zh-CN" {
  if (locale === "en-US") return "en";
  if (locale === "zh-TW") return "zh-Hant";
  return "zh-CN";
}

function totalPrintedSheets(stats: unknown): number {
  if (stats && typeof stats === "object" && "totalPrintedSheets" in stats) {
    const n = (stats as { totalPrintedSheets: unknown }).totalPrintedSheets;
    if (typeof n === "number" && Number.isFinite(n)) return n;
  }
  return 0;
}

/** The fresh view of a signed-in snapshot; throws "invalid_auth_snapshot" otherwise. */
export function toAccountView(snapshot: AuthSnapshot | null | undefined): AccountView {
  if (!snapshot || snapshot.authenticated !== true || typeof snapshot.email !== "string" || snapshot.email === "") {
    throw new Error("invalid_auth_snapshot");
  }
  const email = snapshot.email;
  const name = snapshot.displayName ? snapshot.displayName : (email.split("@")[0] ?? email);
  return {
    email,
    name,
    totalPrintedSheets: totalPrintedSheets(snapshot.stats),
    credentialPersistence: snapshot.credentialPersistence,
    persistentLoginAvailable: snapshot.persistentLoginAvailable,
    verified: true,
    verificationStatus: "verified",
  };
}

/**
 * A stored record, as read at start-up: always "verifying" until the shell answers.
 * Records of earlier versions carry `secureStoreAvailable` in place of the persistence fields.
 */
export function storedAccountView(text: string | null): AccountView | null {
  if (text === null) return null;
  let record: unknown;
  try {
    record = JSON.parse(text);
  } catch {
    return null;
  }
  if (!record || typeof record !== "object") return null;
  const r = record as Record<string, unknown>;
  if (typeof r.email !== "string" || r.email === "") return null;
  const persistent =
    typeof r.persistentLoginAvailable === "boolean"
      ? r.persistentLoginAvailable
      : typeof r.secureStoreAvailable === "boolean"
        ? r.secureStoreAvailable
        : false;
  const persistence =
    typeof r.credentialPersistence === "string" ? r.credentialPersistence : persistent ? "system-secure" : "memory";
  return {
    email: r.email,
    name: typeof r.name === "string" && r.name !== "" ? r.name : (r.email.split("@")[0] ?? r.email),
    totalPrintedSheets: typeof r.totalPrintedSheets === "number" ? r.totalPrintedSheets : 0,
    credentialPersistence: persistence,
    persistentLoginAvailable: persistent,
    verified: false,
    verificationStatus: "verifying",
  };
}

/** The connection row's state: a missing status counts as verified only when verified. */
export function connectionStatus(view: AccountView): "verified" | "verifying" | "unavailable" {
  return view.verificationStatus ?? (view.verified ? "verified" : "verifying");
}
