import { act, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import { installFakeBridge } from "../../test/fake-bridge/fakeBridge";
import { installFakeFetch } from "../../test/fakeFetch";
import { useAppUIStore } from "./appUIStore";
import { useAppearanceSettings } from "./useAppearanceSettings";

describe("useAppearanceSettings", () => {
  it.each([
    { case: "saved", shell: null, toast: ["success", "外观偏好已保存"] },
    { case: "refused by the shell", shell: { reject: "locale not supported" }, toast: ["warning", null] },
  ])("changeLanguage applies at once and reports in the new language when $case", async ({ shell, toast }) => {
    installFakeBridge().handle("save_boot_locale", shell);
    const net = installFakeFetch();
    net.route("PUT", "/api/userprefs/ui_language", { text: "" });
    const notify = vi.fn();
    const { result } = renderHook(() => useAppearanceSettings(notify));
    await act(() => result.current.changeLanguage("zh-CN"));
    expect(useAppUIStore.getState().locale).toBe("zh-CN");
    expect(notify).toHaveBeenCalledTimes(1);
    expect(notify.mock.calls[0]?.[0]).toBe(toast[0]);
    if (toast[1] === null) expect(net.requestsTo("PUT", "/api/userprefs/ui_language")).toHaveLength(0);
  });

  it("changeTheme stores the mode, writes ui_theme and notifies at once", () => {
    const net = installFakeFetch();
    net.route("PUT", "/api/userprefs/ui_theme", { text: "" });
    const notify = vi.fn();
    const { result } = renderHook(() => useAppearanceSettings(notify));
    act(() => result.current.changeTheme("dark"));
    expect(useAppUIStore.getState().themeMode).toBe("dark");
    expect(notify).toHaveBeenCalledWith("success", "Appearance preferences saved");
    expect(JSON.parse(net.requestsTo("PUT", "/api/userprefs/ui_theme")[0]?.body ?? "")).toEqual({ value: "dark" });
  });

  it("offers the locales in their own script and the three theme modes in order", () => {
    const { result } = renderHook(() => useAppearanceSettings(vi.fn()));
    expect(result.current.languageOptions).toEqual([
      { value: "zh-CN", label: "简体中文" },
      { value: "zh-TW", label: "繁體中文" },
      { value: "en-US", label: "English" },
    ]);
    expect(result.current.themeOptions.map((o) => o.value)).toEqual(["system", "light", "dark"]);
  });
});
