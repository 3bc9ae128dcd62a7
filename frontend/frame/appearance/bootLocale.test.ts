import { describe, expect, it } from "vitest";

import { installFakeBridge } from "../../test/fake-bridge/fakeBridge";
import { defaultBootPreferences, loadBootPreferences, persistLocale, reconcileBootLocale, resolveBootLocale, type PlotPrefsPort } from "./bootLocale";

function prefsPort(language: string | null, opts: { readFails?: boolean; writeFails?: boolean } = {}) {
  const writes: Array<[string, unknown]> = [];
  const port: PlotPrefsPort = {
    getUserPrefs: async () => {
      if (opts.readFails) throw new Error("HTTP 500: down");
      return { language: language ?? "", themeMode: "" };
    },
    setUserPref: async (key, value) => {
      writes.push([key, value]);
      if (opts.writeFails) throw new Error("HTTP 500: down");
    },
  };
  return { port, writes };
}

describe("resolveBootLocale", () => {
  it.each([
    { case: "stored locale wins", boot: { locale: "zh-TW", hasStoredLocale: true, canMigrateFromSqlite: true }, plot: "en-US", expected: "zh-TW" },
    { case: "migration takes an exact Plot code", boot: { locale: "en-US", hasStoredLocale: false, canMigrateFromSqlite: true }, plot: "zh-TW", expected: "zh-TW" },
    { case: "migration ignores a lower-case tag", boot: { locale: "en-US", hasStoredLocale: false, canMigrateFromSqlite: true }, plot: "zh-tw", expected: "en-US" },
    { case: "no migration allowed", boot: { locale: "en-US", hasStoredLocale: false, canMigrateFromSqlite: false }, plot: "zh-CN", expected: "en-US" },
    { case: "no Plot language", boot: { locale: "en-US", hasStoredLocale: false, canMigrateFromSqlite: true }, plot: undefined, expected: "en-US" },
  ])("$case", ({ boot, plot, expected }) => {
    expect(resolveBootLocale(boot, plot)).toBe(expected);
  });
});

describe("loadBootPreferences", () => {
  it.each([
    { case: "a valid reply", reply: { locale: "zh-CN", hasStoredLocale: true, canMigrateFromSqlite: false }, expected: { locale: "zh-CN", hasStoredLocale: true, canMigrateFromSqlite: false } },
    { case: "a locale outside the three codes", reply: { locale: "zh-cn", hasStoredLocale: true, canMigrateFromSqlite: true }, expected: defaultBootPreferences },
    { case: "a failing command", reply: { reject: "boom" }, expected: defaultBootPreferences },
  ])("gives the defaults unless $case is usable", async ({ reply, expected }) => {
    installFakeBridge().handle("get_boot_preferences", reply);
    expect(await loadBootPreferences()).toEqual(expected);
  });

  it("gives the defaults outside the shell", async () => {
    expect(await loadBootPreferences()).toEqual(defaultBootPreferences);
  });
});

describe("reconcileBootLocale", () => {
  it.each([
    {
      case: "migrates zh-TW: saved to the shell, ui_language kept",
      boot: { locale: "en-US", hasStoredLocale: false, canMigrateFromSqlite: true }, plot: "zh-TW",
      expected: { locale: "zh-TW", localSaved: true }, shellSaves: ["zh-TW"], writes: [],
    },
    {
      case: "lower-case Plot tag: en-US, ui_language overwritten",
      boot: { locale: "en-US", hasStoredLocale: false, canMigrateFromSqlite: true }, plot: "zh-tw",
      expected: { locale: "en-US", localSaved: true }, shellSaves: ["en-US"], writes: [["ui_language", "en-US"]],
    },
    {
      case: "stored locale: no shell save, Plot copy updated",
      boot: { locale: "zh-CN", hasStoredLocale: true, canMigrateFromSqlite: false }, plot: "en-US",
      expected: { locale: "zh-CN", localSaved: true }, shellSaves: [], writes: [["ui_language", "zh-CN"]],
    },
    {
      case: "no Plot language: written",
      boot: { locale: "zh-CN", hasStoredLocale: true, canMigrateFromSqlite: false }, plot: null,
      expected: { locale: "zh-CN", localSaved: true }, shellSaves: [], writes: [["ui_language", "zh-CN"]],
    },
  ])("$case", async ({ boot, plot, expected, shellSaves, writes }) => {
    const shell = installFakeBridge();
    shell.handle("save_boot_locale", null);
    const { port, writes: seen } = prefsPort(plot);
    expect(await reconcileBootLocale(boot, port)).toEqual(expected);
    expect(shell.callsOf("save_boot_locale").map((c) => (c.args as { locale: string }).locale)).toEqual(shellSaves);
    expect(seen).toEqual(writes);
  });

  it("a refused shell save gives localSaved false; failing Plot reads and writes are ignored", async () => {
    installFakeBridge().handle("save_boot_locale", { reject: "locale not supported" });
    const { port } = prefsPort(null, { readFails: true, writeFails: true });
    expect(await reconcileBootLocale(defaultBootPreferences, port)).toEqual({ locale: "en-US", localSaved: false });
  });
});

describe("persistLocale", () => {
  it("rejects when the shell refuses, writing nothing to the Plot service", async () => {
    installFakeBridge().handle("save_boot_locale", { reject: "refused" });
    const { port, writes } = prefsPort(null);
    await expect(persistLocale("zh-CN", port)).rejects.toBe("refused");
    expect(writes).toEqual([]);
  });

  it("reports a failed Plot write as sqliteSaved false", async () => {
    installFakeBridge().handle("save_boot_locale", null);
    expect(await persistLocale("zh-CN", prefsPort(null, { writeFails: true }).port)).toEqual({ sqliteSaved: false });
  });
});
