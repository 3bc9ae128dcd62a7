import { act } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import { renderInMainWindow } from "../test/render";
import { useAppUIStore } from "./appearance/appUIStore";
import { MainContentSwitcher } from "./MainContentSwitcher";
import { mergePrintSettings, SYNCED_PRINT_FIELDS, type SyncedPrintValues } from "./printSettingsSync";
import { usePrintPreferencesStore } from "../workspace";

const values = (over: Partial<SyncedPrintValues> = {}): SyncedPrintValues =>
  ({ ...Object.fromEntries(SYNCED_PRINT_FIELDS.map((f) => [f, `${f}-0`])), ...over }) as SyncedPrintValues;

describe("print settings merge", () => {
  it.each([
    { case: "first run: the main window's value", main: { deviceVal: "A" }, store: { deviceVal: "B" }, last: null, edited: [], want: "A" },
    { case: "first run: a field edited since load keeps the store's", main: { deviceVal: "A" }, store: { deviceVal: "B" }, last: null, edited: ["deviceVal"], want: "B" },
    { case: "later: the main window changed alone", main: { deviceVal: "A" }, store: { deviceVal: "B" }, last: { deviceVal: "B" }, edited: [], want: "A" },
    { case: "later: the store changed alone", main: { deviceVal: "A" }, store: { deviceVal: "B" }, last: { deviceVal: "A" }, edited: [], want: "B" },
    { case: "later: both changed, the store wins", main: { deviceVal: "A" }, store: { deviceVal: "B" }, last: { deviceVal: "C" }, edited: [], want: "B" },
  ])("$case", ({ main, store, last, edited, want }) => {
    const merged = mergePrintSettings({
      main: values(main),
      store: values(store),
      last: last ? values(last) : null,
      editedSinceLoad: (f) => (edited as string[]).includes(f),
    });
    expect(merged.deviceVal).toBe(want);
    expect(merged.styleVal).toBe("styleVal-0");
  });
});

// The first render of the whole layer pulls in every page module; a busy machine needs time.
describe("page switcher sync", { timeout: 20_000 }, () => {
  it("shows a store toast once in the main window's slot and consumes it", () => {
    const view = renderInMainWindow(<MainContentSwitcher />);
    act(() => useAppUIStore.getState().triggerToast("warning", "Saved elsewhere"));
    expect(view.value.state.toast).toMatchObject({ show: true, type: "warning", message: "Saved elsewhere" });
    expect(useAppUIStore.getState().toast.show).toBe(false);
    act(() => view.value.state.setToast((t) => ({ ...t, show: false })));
    act(() => useAppUIStore.setState((s) => ({ toast: { ...s.toast, show: true, message: "Saved elsewhere" } })));
    expect(view.value.state.toast.show).toBe(false);
  });

  it("keeps the print defaults in step both ways", () => {
    const view = renderInMainWindow(<MainContentSwitcher />);

    act(() => usePrintPreferencesStore.getState().setDeviceVal("Plotter.pc3"));
    expect(view.value.state.deviceVal).toBe("Plotter.pc3");
    act(() => view.value.state.setOutputMode("merge"));
    expect(usePrintPreferencesStore.getState().outputMode).toBe("merge");
    expect(view.value.state.deviceVal).toBe("Plotter.pc3");
  });

  it("follows a language change made through the store in the main window's record", () => {
    const view = renderInMainWindow(<MainContentSwitcher />, { lang: "en" });
    expect(useAppUIStore.getState().locale).toBe("en-US");
    act(() => useAppUIStore.getState().setLocale("zh-TW"));
    expect(view.value.state.setLang).toHaveBeenCalledWith("zht");
  });
});
