import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";

import { renderInMainWindow } from "../test/render";
import { useAppUIStore } from "./appearance/appUIStore";
import { MainContentSwitcher } from "./MainContentSwitcher";
import * as workspace from "../workspace";

// The pages are stubs that render nothing; markers in their place show which page the
// switcher mounted and what its provider handed down.
vi.mock("../workspace/ui", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../workspace/ui")>();
  const marker = (name: string, read: () => object) =>
    function Marker() {
      const v = read() as { isPublishPreparing?: boolean; suspendBackgroundAnimations?: boolean };
      return (
        <output data-stub={name} data-preparing={String(v.isPublishPreparing)} data-paused={String(v.suspendBackgroundAnimations)} />
      );
    };
  return {
    ...actual,
    ModelSpacePrintPage: marker("ModelSpacePrintPage", actual.useModelSpacePrint),
    BatchModelPrintPage: marker("BatchModelPrintPage", actual.useBatchModelPrint),
    SheetSetPublishPage: marker("SheetSetPublishPage", actual.useSheetSetPublish),
    PublishHistoryPage: marker("PublishHistoryPage", actual.usePublishHistory),
  };
});
vi.mock("./settings/SystemSettingsContent", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./settings/SystemSettingsContent")>();
  function SettingsMarker() {
    const v = actual.useSystemSettingsContext();
    return (
      <output
        data-stub="SystemSettingsContent"
        data-printers={v.printerList.join(",")}
        data-sub-tab={v.activeSettingsSubTab}
        data-initializing={String(v.isPrintSettingsInitializing)}
      >
        <button type="button" onClick={() => v.onStyleChange("acad.ctb")}>
          style
        </button>
      </output>
    );
  }
  return { ...actual, SystemSettingsContent: SettingsMarker };
});

const stub = () => document.querySelector("[data-stub]")?.getAttribute("data-stub") ?? null;

describe("MainContentSwitcher", () => {
  it.each([
    { case: "home", state: { activeTab: "console" as const }, page: "console", mounted: null },
    { case: "current document", state: { activeTab: "model" as const, printMode: "batch" as const }, page: "model-batch", mounted: "ModelSpacePrintPage" },
    { case: "multi-drawing", state: { activeTab: "model" as const, printMode: "single" as const }, page: "model-single", mounted: "BatchModelPrintPage" },
    { case: "sheet sets", state: { activeTab: "sheetset" as const }, page: "sheetset", mounted: "SheetSetPublishPage" },
    { case: "settings", state: { activeTab: "settings" as const, activeSettingsSubTab: "print" }, page: "settings", mounted: "SystemSettingsContent" },
    { case: "history", state: { activeTab: "history" as const }, page: "history", mounted: "PublishHistoryPage" },
  ])("picks the $case page and hands the client to the UI store", ({ state, page, mounted }) => {
    renderInMainWindow(<MainContentSwitcher />, state, { currentClientId: "cad-7" });
    expect(document.querySelector("[data-page]")?.getAttribute("data-page")).toBe(page);
    expect(stub()).toBe(mounted);
    expect(useAppUIStore.getState().clientId).toBe("cad-7");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("marks a running publish on the page and pauses decorative animations while its dialog shows", () => {
    renderInMainWindow(<MainContentSwitcher />, { activeTab: "model", printMode: "batch", isPrintOperationActive: true });
    const page = () => document.querySelector("[data-stub]")!;
    expect(page().getAttribute("data-preparing")).toBe("true");
    expect(page().getAttribute("data-paused")).toBe("false");
    act(() => workspace.usePublishProgressStore.setState({ showPublishProgress: true }));
    expect(page().getAttribute("data-paused")).toBe("true");
    expect(document.querySelector("[data-page]")?.getAttribute("data-background-animations-paused")).toBe("true");
  });

  it("gives the settings pages the CAD lists and setters that edit the print defaults", async () => {
    const view = renderInMainWindow(<MainContentSwitcher />, { activeTab: "settings" });
    // The settings provider fills the lists once the page is up.
    act(() => workspace.useCadPrintResourceStore.setState({ printerList: ["Plotter", "DWG To PDF.pc3"] }));
    const page = document.querySelector("[data-stub]")!;
    expect(page.getAttribute("data-printers")).toBe("Plotter,DWG To PDF.pc3");
    expect(page.getAttribute("data-sub-tab")).toBe("print");
    expect(view.value.state.styleVal).toBe("monochrome.ctb");
    await waitFor(() => expect(page.getAttribute("data-initializing")).toBe("false"));
    await userEvent.click(screen.getByRole("button", { name: "style" }));
    expect(view.value.state.styleVal).toBe("acad.ctb");
  });
});
