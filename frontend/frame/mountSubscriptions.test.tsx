import { act } from "@testing-library/react";
import { Profiler, type ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";

import { renderInMainWindow } from "../test/render";
import { GlobalDialogLayer } from "./widgets/GlobalDialogLayer";
import { MainContentSwitcher } from "./MainContentSwitcher";
import { MainSidebar } from "./MainSidebar";
import type { MainWindowState } from "../workspace";
import type { RecognizedSheet } from "../workspace/recognition/recognizedSheet";

// The mount layer hands each page, the dock and the dialog layer only what they show, so the
// row changes of a running publish on the current drawing re-render none of them. The pages
// are replaced by markers that count their renders; the dock and the dialog layer are real.
const pageRenders = vi.hoisted(() => ({ count: 0 }));
vi.mock("../workspace/ui", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../workspace/ui")>();
  const marker = (read: () => unknown) =>
    function Marker() {
      read();
      pageRenders.count += 1;
      return null;
    };
  return {
    ...actual,
    SheetSetPublishPage: marker(actual.useSheetSetPublish),
    PublishHistoryPage: marker(actual.usePublishHistory),
  };
});
vi.mock("./settings/SystemSettingsContent", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./settings/SystemSettingsContent")>();
  function SettingsMarker() {
    actual.useSystemSettingsContext();
    pageRenders.count += 1;
    return null;
  }
  return { ...actual, SystemSettingsContent: SettingsMarker };
});

function row(id: string, status: RecognizedSheet["status"]): RecognizedSheet {
  return {
    id, seq: id, name: `Plan-${id}`, frameSize: "A3", frameWidth: 420, frameHeight: 297, minX: 0, minY: 0, maxX: 420,
    maxY: 297, layout: "Model", space: "model", paperName: "ISO A3", scale: 1, unmatched: false, selected: true, status,
  };
}

type Piece = {
  case: string;
  ui: ReactNode;
  /** The page marker counts the renders; for the dock and the layer, every commit inside them counts. */
  counted: "page" | "commits";
  enter?: (s: MainWindowState) => void;
  /** A change of something the piece shows, which must reach it. */
  shown?: (s: MainWindowState) => void;
};

describe("what the mount layer's pieces subscribe to", () => {
  it.each<Piece>([
    { case: "the sheet-set page", ui: <MainContentSwitcher />, counted: "page", enter: (s) => s.setActiveTab("sheetset"), shown: (s) => s.setShowImportDropdown(true) },
    { case: "the settings page", ui: <MainContentSwitcher />, counted: "page", enter: (s) => s.setActiveTab("settings"), shown: (s) => s.setActiveSettingsSubTab("naming") },
    { case: "the history page", ui: <MainContentSwitcher />, counted: "page", enter: (s) => s.setActiveTab("history") },
    { case: "the dock", ui: <MainSidebar />, counted: "commits", shown: (s) => s.setShowHelpPopover(true) },
    { case: "the dialog layer", ui: <GlobalDialogLayer />, counted: "commits", shown: (s) => s.setShowQuickCommandBar(true) },
  ])("$case renders again for what it shows, not for the current drawing's row statuses", async ({ ui, counted, enter, shown }) => {
    let commits = 0;
    pageRenders.count = 0;
    const view = renderInMainWindow(
      <Profiler id="piece" onRender={() => (commits += 1)}>
        {ui}
      </Profiler>,
    );
    if (enter) act(() => enter(view.value.state));
    await act(async () => undefined);
    const renders = () => (counted === "page" ? pageRenders.count : commits);
    const settled = renders();
    expect(settled).toBeGreaterThan(0);

    act(() => view.value.state.setSheets([row("1", "pending"), row("2", "pending")]));
    act(() => view.value.state.setSheets((rows) => rows.map((r) => (r.id === "1" ? { ...r, status: "printing" } : r))));
    act(() => view.value.state.setSheets((rows) => rows.map((r) => ({ ...r, status: "printed" }))));
    expect(view.value.state.sheets.map((r) => r.status)).toEqual(["printed", "printed"]);
    expect(renders()).toBe(settled);

    if (!shown) return;
    act(() => shown(view.value.state));
    expect(renders()).toBeGreaterThan(settled);
  });
});
