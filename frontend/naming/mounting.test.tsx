import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { SystemSettingsContent, SystemSettingsProvider, type SystemSettingsValue } from "../frame/settings/SystemSettingsContent";
import { GlobalDialogLayer } from "../frame/widgets/GlobalDialogLayer";
import { bindPlotRuntime, resetPlotOrigin } from "../plot/origin";
import { installFakeFetch } from "../test/fakeFetch";
import { renderInMainWindow } from "../test/render";
import { useNamingModalStore } from "./editor/namingModalStore";

beforeEach(() => {
  installFakeFetch();
  bindPlotRuntime({ origin: "http://127.0.0.1:49152" });
});
afterEach(() => {
  act(() => useNamingModalStore.getState().close());
  resetPlotOrigin();
});

describe("where the naming screens are reachable", () => {
  it.each([
    { tab: "rules", shown: true },
    { tab: "print", shown: false },
    { tab: "appearance", shown: false },
  ])("the settings tab $tab shows the rules library: $shown", ({ tab, shown }) => {
    const settings = { activeSettingsSubTab: tab, lang: "en", triggerToast: vi.fn(), setNamingRule: vi.fn() } as unknown as SystemSettingsValue;
    render(
      <SystemSettingsProvider value={settings}>
        <SystemSettingsContent />
      </SystemSettingsProvider>,
    );
    expect(document.getElementById("naming-rules-title") !== null).toBe(shown);
  });

  it("the dialog layer shows the rule editor while its store says so", () => {
    renderInMainWindow(<GlobalDialogLayer />, {}, { currentClientId: "cad-1" });
    expect(document.getElementById("naming-formula")).toBeNull();
    act(() => useNamingModalStore.getState().openCreate({ publishTarget: "model" }));
    expect(screen.getByRole("dialog")).toContainElement(document.getElementById("naming-formula"));
    act(() => useNamingModalStore.getState().close());
    expect(document.getElementById("naming-formula")).toBeNull();
  });
});
