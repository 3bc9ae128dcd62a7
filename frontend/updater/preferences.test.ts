import { beforeEach, describe, expect, it } from "vitest";

import { UPDATE_IGNORED_PREFIX, UPDATE_SNOOZED_PREFIX } from "../frame/lib/storageKeys";
import {
  isNewerVersion,
  isVersionIgnored,
  parseStrictVersion,
  preferenceKey,
  setVersionIgnored,
  shouldShowUpdateNotice,
  snoozeUpdate,
  SNOOZE_MS,
} from "./preferences";
import type { UpdateSummary } from "./shellCommands";

const summary = (over: Partial<UpdateSummary> = {}): UpdateSummary => ({
  currentVersion: "1.0.34",
  remoteVersion: "1.0.35",
  notes: "Faster.",
  publishedAt: null,
  target: "darwin-aarch64",
  updateBaseUrl: "https://updates.example/",
  ...over,
});
const NOW = 1_763_632_800_000;
const snoozeKey = UPDATE_SNOOZED_PREFIX + "https://updates.example|darwin-aarch64";
const ignoreKey = UPDATE_IGNORED_PREFIX + "https://updates.example|darwin-aarch64";

beforeEach(() => localStorage.clear());

describe("versions", () => {
  it.each([
    ["1.10.0", "1.9.9", true],
    ["1.0.35", "1.0.34", true],
    ["2.0.0", "1.99.99", true],
    ["1.0.34", "1.0.34", false],
    ["1.0.33", "1.0.34", false],
    ["1.1", "1.0.34", false],
    ["1.0.35-beta", "1.0.34", false],
    ["1.0.035", "1.0.34", false],
    ["", "1.0.34", false],
    ["1.0.35", "unknown", false],
    ["99999999999999999999.0.0", "99999999999999999998.0.0", true],
  ])("%s newer than %s: %s", (remote, current, newer) => {
    expect(isNewerVersion(remote, current)).toBe(newer);
  });

  it("parses only strict versions", () => {
    expect(parseStrictVersion("10.2.0")).toEqual([10n, 2n, 0n]);
    for (const bad of ["01.2.3", "1.2", "1.2.3.4", "1.2.3+build", " 1.2.3", "v1.2.3"]) expect(parseStrictVersion(bad)).toBeNull();
  });
});

describe("the notice's preferences", () => {
  it("keys preferences by server without trailing slashes and by target", () => {
    expect(preferenceKey(summary({ updateBaseUrl: "https://updates.example///" }))).toBe("https://updates.example|darwin-aarch64");
  });

  it.each([
    ["no record", null, true],
    ["snoozed this version", JSON.stringify({ version: "1.0.35", until: NOW + 1 }), false],
    ["snooze over", JSON.stringify({ version: "1.0.35", until: NOW }), true],
    ["snoozed another version", JSON.stringify({ version: "1.0.34", until: NOW + SNOOZE_MS }), true],
    ["until not a number", JSON.stringify({ version: "1.0.35", until: "tomorrow" }), true],
    ["not JSON", "{nope", true],
    ["JSON but no object", "42", true],
  ])("snooze %s: shown %s", (_what, record, shown) => {
    if (record !== null) localStorage.setItem(snoozeKey, record);
    expect(shouldShowUpdateNotice(summary(), NOW)).toBe(shown);
  });

  it("a snooze lasts 24 hours for its version", () => {
    snoozeUpdate(summary(), NOW);
    expect(JSON.parse(localStorage.getItem(snoozeKey)!)).toEqual({ version: "1.0.35", until: NOW + SNOOZE_MS });
    expect(shouldShowUpdateNotice(summary(), NOW + SNOOZE_MS - 1)).toBe(false);
    expect(shouldShowUpdateNotice(summary(), NOW + SNOOZE_MS)).toBe(true);
    expect(shouldShowUpdateNotice(summary({ remoteVersion: "1.0.36" }), NOW)).toBe(true);
  });

  it("a skipped version stays hidden until restored, per server", () => {
    setVersionIgnored(summary(), true);
    expect(localStorage.getItem(ignoreKey)).toBe("1.0.35");
    expect(isVersionIgnored(summary())).toBe(true);
    expect(shouldShowUpdateNotice(summary(), NOW)).toBe(false);
    expect(shouldShowUpdateNotice(summary({ remoteVersion: "1.0.36" }), NOW)).toBe(true);
    expect(shouldShowUpdateNotice(summary({ updateBaseUrl: "https://other.example" }), NOW)).toBe(true);

    // Restoring another version leaves this skip alone.
    setVersionIgnored(summary({ remoteVersion: "1.0.36" }), false);
    expect(localStorage.getItem(ignoreKey)).toBe("1.0.35");
    setVersionIgnored(summary(), false);
    expect(localStorage.getItem(ignoreKey)).toBeNull();
  });

  it("without a remote version nothing is stored or shown", () => {
    setVersionIgnored(summary({ remoteVersion: null }), true);
    snoozeUpdate(summary({ remoteVersion: null }), NOW);
    expect(localStorage.length).toBe(0);
    expect(shouldShowUpdateNotice(summary({ remoteVersion: null }), NOW)).toBe(false);
    expect(shouldShowUpdateNotice(summary({ remoteVersion: "1.0.34" }), NOW)).toBe(false);
  });
});
