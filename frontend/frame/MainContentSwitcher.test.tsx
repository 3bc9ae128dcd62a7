import { screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import { renderInMainWindow } from "../test/render";
import { useAppUIStore } from "./appearance/appUIStore";
import { MainContentSwitcher } from "./MainContentSwitcher";

describe("MainContentSwitcher", () => {
  it.each([
    { case: "home", state: { activeTab: "console" as const }, page: "console" },
    { case: "current document", state: { activeTab: "model" as const, printMode: "batch" as const }, page: "model-batch" },
    { case: "multi-drawing", state: { activeTab: "model" as const, printMode: "single" as const }, page: "model-single" },
    { case: "settings", state: { activeTab: "settings" as const, activeSettingsSubTab: "print" as const }, page: "settings" },
  ])("picks the $case page and hands the client to the UI store", ({ state, page }) => {
    renderInMainWindow(<MainContentSwitcher />, state, { currentClientId: "cad-7" });
    expect(document.querySelector("[data-page]")?.getAttribute("data-page")).toBe(page);
    expect(useAppUIStore.getState().clientId).toBe("cad-7");
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
