import { describe, expect, it } from "vitest";
import { isSupportedLocale, localeFromShortCode, normalizeLocale, shortLanguageCode } from "./locale";
import type { LocaleCode } from "./locale";

const locales: LocaleCode[] = ["en-US", "zh-CN", "zh-TW"];

describe("locale codes", () => {
  it.each([
    { case: "Taiwan with blanks", input: "  ZH-tw ", expected: "zh-TW" },
    { case: "Hong Kong", input: "zh-HK", expected: "zh-TW" },
    { case: "Macau", input: "zh-mo", expected: "zh-TW" },
    { case: "legacy zht", input: "zht", expected: "zh-TW" },
    { case: "Hong Kong prefix", input: "zh-hk-x", expected: "zh-TW" },
    { case: "en", input: "en", expected: "en-US" },
    { case: "British English", input: "en-GB", expected: "en-US" },
    { case: "upper-case US", input: "EN-us", expected: "en-US" },
    { case: "zh", input: "zh", expected: "zh-CN" },
    { case: "zh-CN", input: "zh-CN", expected: "zh-CN" },
    { case: "Hans prefix", input: "zh-Hans-CN", expected: "zh-CN" },
    { case: "Hant is not Taiwan", input: "zh-Hant", expected: "en-US" },
    { case: "Singapore", input: "zh-SG", expected: "en-US" },
    { case: "underscore", input: "zh_CN", expected: "en-US" },
    { case: "another language", input: "fr", expected: "en-US" },
    { case: "empty", input: "", expected: "en-US" },
    { case: "absent", input: undefined, expected: "en-US" },
  ])("normalizeLocale: $case", ({ input, expected }) => {
    expect(normalizeLocale(input)).toBe(expected);
  });

  it("accepts only the three codes as spelled", () => {
    expect(["zh-CN", "zh-TW", "en-US", "zh-cn", "en", "", null].map(isSupportedLocale)).toEqual([true, true, true, false, false, false, false]);
  });

  it("maps short codes both ways", () => {
    expect(locales.map(shortLanguageCode)).toEqual(["en", "zh", "zht"]);
    expect(["en", "zh", "zht", "xx"].map(localeFromShortCode)).toEqual(["en-US", "zh-CN", "zh-TW", "zh-CN"]);
  });
});

