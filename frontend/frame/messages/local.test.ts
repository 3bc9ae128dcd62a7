import { describe, expect, it } from "vitest";
import { defineLocalTexts, isLocalTextTable, localText, pairText } from "./local";

describe("local tables", () => {
  const table = defineLocalTexts({
    both: { en: "Close", zh: "关闭", zht: "關閉" },
    simplifiedOnly: { en: "Pin", zh: "固定" },
  });

  it.each([
    { case: "English", lang: "en", key: "both" as const, expected: "Close" },
    { case: "Traditional", lang: "zht", key: "both" as const, expected: "關閉" },
    { case: "Traditional without its own text", lang: "zht", key: "simplifiedOnly" as const, expected: "固定" },
    { case: "unknown code", lang: "fr", key: "both" as const, expected: "关闭" },
  ])("localText: $case", ({ lang, key, expected }) => {
    expect(localText(table, key, lang)).toBe(expected);
  });

  it("marks tables made by defineLocalTexts", () => {
    expect(isLocalTextTable(table)).toBe(true);
    expect(isLocalTextTable({ both: { en: "x", zh: "y" } })).toBe(false);
  });

  it("pairText gives English only for English", () => {
    expect(["en", "en-US", "zh", "zht", "zh-TW"].map((lang) => pairText(lang, "Done", "完成"))).toEqual(["Done", "Done", "完成", "完成", "完成"]);
  });

});
