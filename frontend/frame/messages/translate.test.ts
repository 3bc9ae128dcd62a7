import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { useAppUIStore } from "../appearance/appUIStore";
import { messageRegistry } from "./registry";
import type { MessageKey } from "./registry";
import { getVariableDefinition, translate, useTranslation } from "./translate";

describe("lookup", () => {
  it.each([
    { case: "own locale", locale: "zh-CN" as const, key: "runtime.online", expected: "在线" },
    { case: "English table", locale: "en-US" as const, key: "navigation.backHome", expected: "Back to Home" },
    { case: "missing everywhere gives the key", locale: "zh-TW" as const, key: "no.such.key", expected: "no.such.key" },
    { case: "a section is not a text", locale: "en-US" as const, key: "appearance", expected: "appearance" },
    { case: "walking past a text stops", locale: "en-US" as const, key: "modelTitle.more", expected: "modelTitle.more" },
  ])("$case", ({ locale, key, expected }) => {
    expect(translate(locale, "common", key as MessageKey)).toBe(expected);
  });

  it.each([
    { case: "a number", values: { count: 3 }, expected: "Imported 3 rules." },
    { case: "an empty map", values: {}, expected: "Imported {count} rules." },
    { case: "no map", values: undefined, expected: "Imported {count} rules." },
    { case: "null", values: { count: null }, expected: "Imported null rules." },
  ])("placeholders with $case", ({ values, expected }) => {
    expect(translate("en-US", "common", "namingRulesImportSuccess", values)).toBe(expected);
  });

  it("replaces placeholders in one pass and keeps unknown ones", () => {
    expect(translate("en-US", "common", "publishWorkflow.completed", { success: "{failed}", failed: 1 })).toBe(
      "Completed: {failed} succeeded, 1 failed.",
    );
    expect(translate("zh-CN", "common", "cad.drawingLabel", { other: "x" })).toBe("图形：{drawing}");
  });

  it("falls back to English for a text missing in the locale's table", () => {
    const original = messageRegistry["zh-TW"].common.runtime.online;
    const table = messageRegistry["zh-TW"].common.runtime as { online: string };
    table.online = "";
    try {
      expect(translate("zh-TW", "common", "runtime.online")).toBe("Online");
    } finally {
      table.online = original;
    }
  });

  it("reads variable definitions by token with the Simplified Chinese fall-back", () => {
    expect(getVariableDefinition("en-US", "system.machinename").title).toBe("Machine Name");
    expect(getVariableDefinition("zh-TW", "frame.index").title).toBe("圖框序號");
    expect(getVariableDefinition("en-US", "custom.unknown")).toEqual({ title: "custom.unknown", description: "" });
    expect(translate("en-US", "variable", "categories.date")).toBe("Date & Time");
  });

});

describe("useTranslation", () => {
  it("follows the store's locale and keeps t while the locale stays", () => {
    act(() => useAppUIStore.getState().setLocale("en-US"));
    const { result, rerender } = renderHook(() => useTranslation());
    const first = result.current.t;
    expect(first("runtime.online")).toBe("Online");
    rerender();
    expect(result.current.t).toBe(first);
    act(() => useAppUIStore.getState().setLocale("zh-TW"));
    expect(result.current.locale).toBe("zh-TW");
    expect(result.current.t).not.toBe(first);
    expect(result.current.t("runtime.online")).toBe("線上");
    act(() => useAppUIStore.getState().setLocale("en-US"));
  });

  it("reads the variable namespace", () => {
    act(() => useAppUIStore.getState().setLocale("zh-CN"));
    const { result } = renderHook(() => useTranslation("variable"));
    expect(result.current.t("ui.scanSuccess", { blocks: 2, attributes: 5 })).toBe("检测到 2 个块和 5 个属性。");
    act(() => useAppUIStore.getState().setLocale("en-US"));
  });
});

describe("plural forms", () => {
  it.each([
    { locale: "en-US" as const, count: 1, text: "1 rule" },
    { locale: "en-US" as const, count: 0, text: "0 rules" },
    { locale: "en-US" as const, count: 2, text: "2 rules" },
    { locale: "zh-CN" as const, count: 1, text: "1 条规则" },
  ])("$locale, $count: $text", ({ locale, count, text }) => {
    expect(translate(locale, "common", "namingRulesUi.count", { count })).toBe(text);
  });

  it("a count given as text keeps the plain key", () => {
    expect(translate("en-US", "common", "namingRulesUi.count", { count: "1" })).toBe("1 rules");
  });

  it("no English text counts with a (s)", () => {
    const english = JSON.stringify(messageRegistry["en-US"].common);
    expect(english).not.toContain("(s)");
  });
});
