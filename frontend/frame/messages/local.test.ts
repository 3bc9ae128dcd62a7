import { describe, expect, it } from "vitest";
import { defineLocalTexts, isLocalTextTable, localText } from "./local";

describe("local tables", () => {
  const table = defineLocalTexts({
    both: { en: "Close", zh: "关闭", zht: "關閉" },
  });

  it.each([
    { case: "English", lang: "en", key: "both" as const, expected: "Close" },
    { case: "Traditional", lang: "zht", key: "both" as const, expected: "關閉" },
    { case: "Traditional by locale code", lang: "zh-TW", key: "both" as const, expected: "關閉" },
    { case: "English by locale code", lang: "en-US", key: "both" as const, expected: "Close" },
    { case: "Simplified", lang: "zh", key: "both" as const, expected: "关闭" },
    { case: "unknown code", lang: "fr", key: "both" as const, expected: "关闭" },
  ])("localText: $case", ({ lang, key, expected }) => {
    expect(localText(table, key, lang)).toBe(expected);
  });

  it("marks tables made by defineLocalTexts", () => {
    expect(isLocalTextTable(table)).toBe(true);
    expect(isLocalTextTable({ both: { en: "x", zh: "y", zht: "z" } })).toBe(false);
  });

});
