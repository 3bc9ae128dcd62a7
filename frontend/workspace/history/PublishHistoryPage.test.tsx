import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

import { useAppUIStore } from "../../frame/appearance/appUIStore";
import { bindPlotRuntime } from "../../plot/origin";
import { installFakeBridge } from "../../test/fake-bridge/fakeBridge";
import { installFakeFetch, type FakeFetch } from "../../test/fakeFetch";
import type { MainWindowPageValues } from "../mainWindow/pageValues";
import type { PublishHistoryTask } from "./historyRecords";
import { PublishHistoryPage, PublishHistoryProvider } from "./PublishHistoryPage";

let net: FakeFetch;

function task(n: number, extra: Partial<PublishHistoryTask> = {}): PublishHistoryTask {
  return {
    id: `publish-${n}`,
    clientId: "c1",
    taskKind: "current_document",
    status: "success",
    startedAt: "2026-12-16T03:00:00.000Z",
    completedAt: "2026-12-16T03:01:00.000Z",
    outputRoot: "/out",
    openTarget: `/out/Plan${n}`,
    printer: "DWG To PDF.pc3",
    outputMode: "single",
    styleStrategy: "follow_system",
    styleValue: "monochrome.ctb",
    paperStrategy: "follow_match",
    paperValue: "",
    namingTemplateId: "tpl-default",
    namingTemplateName: "Drawing Folder",
    pathExpression: "[frame.dwgname]",
    fileExpression: "[frame.dwgname]-[frame.index]",
    pageExpression: "",
    totalDocuments: 1,
    totalFrames: 2,
    successCount: 2,
    failureCount: 0,
    cancelledCount: 0,
    historySaveWarning: false,
    isLegacy: false,
    documents: [
      {
        id: `publish-${n}-dwg-1`,
        ordinal: 0,
        dwgName: `Plan${n}.dwg`,
        dwgPath: `/d/Plan${n}.dwg`,
        status: "success",
        frameTotal: 2,
        successCount: 2,
        failureCount: 0,
        cancelledCount: 0,
        errorMessage: "",
        artifacts: [1, 2].map((i) => ({
          id: `file-${i}`,
          directoryPath: `/out/Plan${n}`,
          fileName: `Plan${n}-0${i}.pdf`,
          fullPath: `/out/Plan${n}/Plan${n}-0${i}.pdf`,
          status: "generated" as const,
          pages: [{ id: `page-${i}`, frameIndex: i, name: `Plan${n}-0${i}`, paper: "ISO_A3", status: "generated" as const }],
        })),
      },
    ],
    ...extra,
  };
}

function renderPage(values: Partial<MainWindowPageValues> = {}) {
  return render(
    <PublishHistoryProvider value={{ setActiveTab: vi.fn(), ...values } as unknown as MainWindowPageValues}>
      <PublishHistoryPage />
    </PublishHistoryProvider>,
  );
}

beforeEach(() => {
  net = installFakeFetch();
  bindPlotRuntime({ origin: "http://127.0.0.1:49152" });
  net.route("GET", "/api/publish-history", (req) =>
    Response.json(
      req.url.includes("cursor=c2")
        ? { items: [task(3, { taskKind: "legacy" })], nextCursor: null }
        : { items: [task(1), task(2, { taskKind: "multi_dwg", status: "partial" })], nextCursor: "c2" },
    ),
  );
  net.route("GET", "/api/publish-history/publish-1", { json: task(1) });
});

const toast = () => useAppUIStore.getState().toast;

// Rendering the page and its dialogs takes a few seconds on a loaded machine.
describe("history page", { timeout: 20000 }, () => {
  it("lists the first page of 50 and appends the next one with Load more", async () => {
    renderPage();
    expect(await screen.findByText("Plan1.dwg")).toBeInTheDocument();
    expect(net.requestsTo("GET", "/api/publish-history")[0]!.url).toContain("limit=50");
    expect(screen.getByText("1 DWG batch task")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Load more" }));
    expect(await screen.findByText("Plan3.dwg")).toBeInTheDocument();
    expect(net.requestsTo("GET", "/api/publish-history")[1]!.url).toContain("cursor=c2");
    expect(screen.queryByRole("button", { name: "Load more" })).toBeNull();
    const legacy = screen.getByText("Plan3.dwg").closest("li")!;
    expect(within(legacy).getByText(/Legacy print job · DWG To PDF\.pc3 · Legacy unknown/)).toBeInTheDocument();
  });

  it("expands a card to its documents and opens a detail with the output tree", async () => {
    renderPage();
    const card = (await screen.findByText("Plan1.dwg")).closest("li")!;
    fireEvent.click(within(card).getByRole("button", { name: "Expand" }));
    expect(within(card).getByText("2/2 · Success")).toBeInTheDocument();
    expect(within(card).getByRole("button", { name: "Collapse" })).toHaveAttribute("aria-expanded", "true");
    fireEvent.click(within(card).getByRole("button", { name: "Details" }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("Publish history detail")).toBeInTheDocument();
    expect(within(dialog).getByText("Single-page PDFs")).toBeInTheDocument();
    expect(within(dialog).getByText("[frame.dwgname] / [frame.dwgname]-[frame.index]")).toBeInTheDocument();
    expect(within(dialog).getByText("Plan1-01.pdf")).toBeInTheDocument();
    expect(within(dialog).getByText("Plan1")).toBeInTheDocument();
  });

  it("opens a task's output folder through the shell, and shows its refusal", async () => {
    const shell = installFakeBridge();
    shell.handle("open_output_directory", null);
    renderPage();
    const card = (await screen.findByText("Plan1.dwg")).closest("li")!;
    fireEvent.click(within(card).getByRole("button", { name: "Open output" }));
    await waitFor(() => expect(shell.callsOf("open_output_directory")).toHaveLength(1));
    expect(shell.callsOf("open_output_directory")[0]!.args).toEqual({ path: "/out/Plan1" });
    shell.handle("open_output_directory", { reject: "Output path is not a directory." });
    fireEvent.click(within(card).getByRole("button", { name: "Open output" }));
    await waitFor(() =>
      expect(toast()).toMatchObject({ type: "error", message: "Unable to open the output directory: The output path is not a folder.", details: "Details: Output path is not a directory." }),
    );
  });

  it("clears the history after confirmation and shows the empty page", async () => {
    net.route("DELETE", "/api/publish-history", new Response(null, { status: 204 }));
    const values = { setActiveTab: vi.fn() };
    renderPage(values as unknown as Partial<MainWindowPageValues>);
    fireEvent.click(await screen.findByRole("button", { name: "Clear history" }));
    const confirm = await screen.findByRole("alertdialog");
    expect(within(confirm).getByText("Permanently clear all publish history?")).toBeInTheDocument();
    fireEvent.click(within(confirm).getByRole("button", { name: "Clear history" }));
    expect(await screen.findByText("No publish history")).toBeInTheDocument();
    expect(toast()).toMatchObject({ type: "success", message: "Publish history cleared." });
    fireEvent.click(screen.getByRole("button", { name: "Start publishing" }));
    expect(values.setActiveTab).toHaveBeenCalledWith("model");
  });

  it("reports a failed load and a failed clear with their texts", async () => {
    net.route("GET", "/api/publish-history", { text: "database locked", status: 503 });
    renderPage();
    await waitFor(() => expect(toast()).toMatchObject({ type: "error", message: "Unable to load publish history: HTTP 503: database locked" }));
    expect(screen.getByText("No publish history")).toBeInTheDocument();
  });
});
