import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { bindPlotRuntime, resetPlotOrigin } from "../../plot/origin";
import { installFakeBridge } from "../../test/fake-bridge/fakeBridge";
import { installFakeFetch, type FakeFetch } from "../../test/fakeFetch";
import type { QueueEntry } from "./batchQueue";
import { BatchModelPrintPage, BatchModelPrintProvider, type BatchModelPrintValue } from "./BatchModelPrintPage";

let net: FakeFetch;
beforeEach(() => {
  net = installFakeFetch();
  bindPlotRuntime({ origin: "http://127.0.0.1:49152" });
});
afterEach(() => resetPlotOrigin());

const triggerToast = vi.fn();
const onStart = vi.fn(async () => undefined);

function Page({ initial = [] as QueueEntry[] }) {
  const [multiFiles, setMultiFiles] = useState<QueueEntry[]>(initial);
  const [showAdvConfig, setShowAdvConfig] = useState(false);
  const [showModelImportDropdown, setShowModelImportDropdown] = useState(false);
  const value = {
    printMode: "single",
    setPrintMode: () => undefined,
    multiFiles,
    setMultiFiles,
    selectedCount: multiFiles.filter((f) => f.selected).length,
    isTableLoading: false,
    isAllSelected: multiFiles.length > 0 && multiFiles.every((f) => f.selected),
    toggleSelectAll: (on: boolean) => setMultiFiles((files) => files.map((f) => ({ ...f, selected: on }))),
    sortCol: -1,
    sortAsc: true,
    handleSort: () => undefined,
    toggleSelectRow: (id: string) => setMultiFiles((files) => files.map((f) => (f.id === id ? { ...f, selected: !f.selected } : f))),
    handleRemoveFile: (id: string) => setMultiFiles((files) => files.filter((f) => f.id !== id)),
    showAdvConfig,
    setShowAdvConfig,
    publishSuccess: false,
    isPublishDisabled: false,
    printEntryPhase: "idle",
    onStartBatchPublish: onStart,
    lang: "en",
    triggerToast,
    deviceVal: "DWG To PDF.pc3",
    styleList: [],
    paperList: [],
    showModelImportDropdown,
    setShowModelImportDropdown,
    isPublishPreparing: false,
    suspendBackgroundAnimations: false,
  } as unknown as BatchModelPrintValue;
  return (
    <BatchModelPrintProvider value={value}>
      <BatchModelPrintPage />
    </BatchModelPrintProvider>
  );
}

const rows = () => [...document.querySelectorAll("tbody tr")].map((r) => r.querySelector("td:nth-child(4)")?.textContent);
const openAddMenu = () => fireEvent.click(screen.getByRole("button", { name: "Add Drawings..." }));

describe("BatchModelPrintPage", () => {
  it("adds the files picked in the desktop dialog, once each, and says when nothing new came", async () => {
    const shell = installFakeBridge();
    shell.handle("plugin:dialog|open", ["/plans/A.dwg", "/plans/notes.txt", "/PLANS/a.DWG", "/plans/B.dxf"]);
    render(<Page />);
    openAddMenu();
    fireEvent.click(screen.getByRole("menuitem", { name: "Add Files" }));
    await waitFor(() => expect(rows()).toEqual(["/plans/A.dwg", "/plans/B.dxf"]));
    expect(triggerToast).toHaveBeenLastCalledWith("success", "Added 2 file(s) successfully!");
    expect(shell.callsOf("plugin:dialog|open")[0]?.args).toMatchObject({ options: { title: "Select DWG/DXF Files", multiple: true } });

    openAddMenu();
    fireEvent.click(screen.getByRole("menuitem", { name: "Add Files" }));
    await waitFor(() => expect(triggerToast).toHaveBeenLastCalledWith("info", "No new files to add (duplicates skipped)"));
    expect(rows()).toHaveLength(2);
  });

  it("scans a folder picked from the keyboard menu and reports an empty or failed scan", async () => {
    const shell = installFakeBridge();
    shell.handle("plugin:dialog|open", "/srv/plans");
    net.route("POST", "/api/fs/scandwg", { json: [{ path: "/srv/plans/sub/C.dwg" }] });
    render(<Page />);
    const button = screen.getByRole("button", { name: "Add Drawings..." });
    fireEvent.keyDown(button, { key: "ArrowDown" });
    fireEvent.keyDown(button, { key: "ArrowDown" });
    fireEvent.keyDown(button, { key: "ArrowDown" });
    fireEvent.keyDown(button, { key: "Enter" });
    await waitFor(() => expect(rows()).toEqual(["/srv/plans/sub/C.dwg"]));
    expect(JSON.parse(net.requests.at(-1)!.body ?? "{}")).toEqual({ dirPath: "/srv/plans", recursive: true });
    expect(triggerToast).toHaveBeenCalledWith("info", "Requesting backend to deep scan files...");

    net.route("POST", "/api/fs/scandwg", { json: [] });
    openAddMenu();
    fireEvent.click(screen.getByRole("menuitem", { name: "From Folder (Flat)" }));
    await waitFor(() => expect(triggerToast).toHaveBeenLastCalledWith("info", "No DWG/DXF files found in the directory"));

    net.route("POST", "/api/fs/scandwg", { text: "gone", status: 404 });
    openAddMenu();
    fireEvent.click(screen.getByRole("menuitem", { name: "From Folder (Recursive)" }));
    await waitFor(() => expect(triggerToast).toHaveBeenLastCalledWith("warning", "Recursive folder scan failed"));
  });

  it("shows the overlay while files hover and scans dropped folders recursively", async () => {
    const shell = installFakeBridge();
    shell.handle("classify_dropped_paths", () => [
      { path: "/drop/D.dwg", kind: "file" },
      { path: "/drop/folder", kind: "directory" },
      { path: "/drop/readme.txt", kind: "file" },
    ]);
    net.route("POST", "/api/fs/scandwg", { json: [{ path: "/drop/folder/E.dxf" }, { path: "/DROP/d.dwg" }] });
    render(<Page />);
    await waitFor(() => expect(shell.listeners("pelvar://drag-drop")).toBe(1));
    act(() => shell.emit("pelvar://drag-drop", { type: "enter", paths: [], position: null }));
    expect(screen.getByText("Drop DWG/DXF files or folders")).toBeDefined();
    act(() => shell.emit("pelvar://drag-drop", { type: "drop", paths: ["/drop/D.dwg", "/drop/folder", "/drop/readme.txt", "/drop/vanished"], position: null }));
    expect(screen.queryByText("Drop DWG/DXF files or folders")).toBeNull();
    await waitFor(() => expect(rows()).toEqual(["/drop/D.dwg", "/drop/folder/E.dxf"]));
    expect(JSON.parse(net.requests.at(-1)!.body ?? "{}")).toEqual({ dirPath: "/drop/folder", recursive: true });
    expect(triggerToast).toHaveBeenLastCalledWith("warning", "Imported supported drawings; ignored 2 unsupported item(s), 0 folder(s) failed.");
  });

  it("removes the selected entries and starts the batch from the capsule", async () => {
    const entry = (n: string, selected: boolean): QueueEntry => ({ id: n, name: `${n}.dwg`, filePath: `/p/${n}.dwg`, selected, status: "pending" });
    render(<Page initial={[entry("a", true), entry("b", false), entry("c", true)]} />);
    fireEvent.click(screen.getByRole("button", { name: "Remove Selected (2)" }));
    await waitFor(() => expect(rows()).toEqual(["/p/b.dwg"]));
    expect(triggerToast).toHaveBeenLastCalledWith("success", "Successfully removed 2 selected file(s) from queue");
    expect(within(screen.getByRole("toolbar")).getByRole("status").textContent).toBe("Print Now");
    fireEvent.click(screen.getByRole("button", { name: "Publish / Print (Ctrl+P)" }));
    expect(onStart).toHaveBeenCalledTimes(1);
  });

  it("outside the desktop shell explains that full paths need the desktop app", async () => {
    render(<Page />);
    openAddMenu();
    fireEvent.click(screen.getByRole("menuitem", { name: "From Folder (Recursive)" }));
    expect(triggerToast).toHaveBeenLastCalledWith("warning", "The recursive folder scan needs the desktop app.");
    const input = screen.getByTestId("batch-files-input") as HTMLInputElement;
    fireEvent.change(input, { target: { files: [new File(["x"], "a.dwg")] } });
    expect(triggerToast).toHaveBeenLastCalledWith("warning", expect.stringContaining("desktop app"));
  });
});
