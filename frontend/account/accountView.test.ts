import { describe, expect, it } from "vitest";

import { connectionStatus, storedAccountView, toAccountView, webPageLanguage } from "./accountView";
import type { AuthSnapshot } from "./types";

const snapshot = (over: Partial<AuthSnapshot>): AuthSnapshot => ({
  authenticated: true,
  email: "bob@example.test",
  accountId: "acc_bob",
  displayName: "",
  stats: { totalPrintedSheets: 3 },
  credentialPersistence: "local-sqlite",
  persistentLoginAvailable: true,
  ...over,
});

describe("account view", () => {
  it.each([
    { case: "empty display name falls back to the e-mail's local part", over: {}, name: "bob", sheets: 3 },
    { case: "display name", over: { displayName: "陈卡罗" }, name: "陈卡罗", sheets: 3 },
    { case: "stats null", over: { stats: null }, name: "bob", sheets: 0 },
    { case: "stats without the count", over: { stats: {} }, name: "bob", sheets: 0 },
  ])("$case", ({ over, name, sheets }) => {
    expect(toAccountView(snapshot(over))).toEqual({
      email: "bob@example.test",
      name,
      totalPrintedSheets: sheets,
      credentialPersistence: "local-sqlite",
      persistentLoginAvailable: true,
      verified: true,
      verificationStatus: "verified",
    });
  });

  it.each([
    { case: "signed out", over: { authenticated: false } },
    { case: "no e-mail", over: { email: null } },
  ])("refuses a snapshot that is $case", ({ over }) => {
    expect(() => toAccountView(snapshot(over))).toThrow("invalid_auth_snapshot");
  });

  it.each([
    { case: "current record", text: JSON.stringify({ email: "a@x.test", name: "A", totalPrintedSheets: 5, credentialPersistence: "memory", persistentLoginAvailable: false, verified: true }), persistence: "memory", persistent: false },
    { case: "earlier version, secure store", text: JSON.stringify({ email: "a@x.test", name: "A", secureStoreAvailable: true }), persistence: "system-secure", persistent: true },
    { case: "earlier version, nothing known", text: JSON.stringify({ email: "a@x.test" }), persistence: "memory", persistent: false },
  ])("reads a stored $case as verifying", ({ text, persistence, persistent }) => {
    expect(storedAccountView(text)).toMatchObject({
      email: "a@x.test",
      credentialPersistence: persistence,
      persistentLoginAvailable: persistent,
      verified: false,
      verificationStatus: "verifying",
    });
  });

  it.each([null, "not json", "[]", JSON.stringify({ name: "no e-mail" })])("an unusable stored record %s gives nobody", (text) => {
    expect(storedAccountView(text)).toBeNull();
  });

  it.each([
    ["en-US", "en"],
    ["zh-TW", "zh-Hant"],
    ["zh-CN", "zh-CN"],
  ])("web pages of %s are in %s", (locale, lang) => expect(webPageLanguage(locale)).toBe(lang));

  it("a missing status counts as verified only when verified", () => {
    const view = toAccountView(snapshot({}));
    expect(connectionStatus({ ...view, verificationStatus: undefined })).toBe("verified");
    expect(connectionStatus({ ...view, verified: false, verificationStatus: undefined })).toBe("verifying");
    expect(connectionStatus({ ...view, verificationStatus: "unavailable" })).toBe("unavailable");
  });
});
