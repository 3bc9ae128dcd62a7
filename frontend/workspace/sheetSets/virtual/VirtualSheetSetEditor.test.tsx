import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { useAppUIStore } from "../../../frame/appearance/appUIStore";
import { bindPlotRuntime, resetPlotOrigin } from "../../../plot/origin";
import { installFakeFetch, type FakeFetch } from "../../../test/fakeFetch";
import { VirtualSheetSetEditor } from "./VirtualSheetSetEditor";
import type { VirtualSheetSetDocument } from "./virtualDocument";

const sheet = (id: string, layoutName: string, isMissing = false) => ({ id, titleOverride: null, number: "", layoutName, layoutHandle: id.slice(6), tabOrder: 1, isMissing });
const doc: VirtualSheetSetDocument = {
  documentId: "vdwg-0123",
  dwgPath: "/plans/Tower.dwg",
  revision: 2,
  name: "Tower",
  topLevelSubsetNameExpression: "",
  rootChildren: [
    { nodeType: "subset", id: "subset-auto-1" },
    { nodeType: "sheet", id: "sheet-3A" },
  ],
  subsets: [{ id: "subset-auto-1", name: "A", children: [{ nodeType: "sheet", id: "sheet-1A" }, { nodeType: "sheet", id: "sheet-2A" }] }],
  sheets: [sheet("sheet-1A", "A-101"), sheet("sheet-2A", "A-102"), sheet("sheet-3A", "S-001")],
};

let net: FakeFetch;
beforeEach(() => {
  net = installFakeFetch();
  bindPlotRuntime({ origin: "http://127.0.0.1:49152" });
  useAppUIStore.setState({ locale: "en-US" });
});
afterEach(() => resetPlotOrigin());

function renderEditor(over: Partial<Parameters<typeof VirtualSheetSetEditor>[0]> = {}) {
  const onSaved = vi.fn();
  const onClose = vi.fn();
  render(<VirtualSheetSetEditor document={doc} initialStructure={doc} onSaved={onSaved} onClose={onClose} {...over} />);
  return { onSaved, onClose };
}
const row = (name: string) => screen.getAllByRole("treeitem").find((r) => r.querySelector("span[title]")?.textContent === name)!;
const treeNames = () => screen.getAllByRole("treeitem").map((r) => r.querySelector("span[title]")?.textContent);

describe("VirtualSheetSetEditor", () => {
  it("a rename is one undo step from focus to blur, and the save sends the draft with its revision", async () => {
    const user = userEvent.setup();
    const saved = { document: { ...doc, revision: 3 } };
    net.route("PUT", "/api/sheetsets/virtual-dwg", { json: saved });
    const { onSaved, onClose } = renderEditor();
    await user.click(row("A"));
    const name = screen.getByLabelText("Name");
    await user.clear(name);
    await user.type(name, "ABC");
    await user.tab();
    expect(treeNames()).toContain("ABC");
    await user.click(screen.getByRole("button", { name: "Undo" }));
    expect(treeNames()).toContain("A");
    await user.click(screen.getByRole("button", { name: "Redo" }));
    expect(treeNames()).toContain("ABC");
    await user.click(screen.getByRole("button", { name: "Save rules" }));
    await waitFor(() => expect(onSaved).toHaveBeenCalledWith(saved));
    expect(onClose).toHaveBeenCalled();
    const body = JSON.parse(net.requestsTo("PUT", "/api/sheetsets/virtual-dwg")[0]!.body!);
    expect(body).toMatchObject({ documentId: "vdwg-0123", expectedRevision: 2, subsets: [{ id: "subset-auto-1", name: "ABC" }] });
    expect(body.sheets[0]).toEqual({ id: "sheet-1A", titleOverride: null, number: "" });
  });

  it("a save against a newer revision shows the conflict, refuses saving and reloads on request", async () => {
    const user = userEvent.setup();
    net.route("PUT", "/api/sheetsets/virtual-dwg", { text: "revision_conflict: the virtual sheet set changed (stored revision 5)", status: 409 });
    net.route("GET", "/api/sheetsets/virtual-dwg", { json: { document: { ...doc, revision: 5, name: "Tower v5" }, namingResults: [] } });
    renderEditor();
    await user.click(screen.getByRole("button", { name: "Save rules" }));
    expect(await screen.findByTestId("virtual-conflict")).toHaveTextContent("This sheet set has changed.");
    expect(screen.getByRole("button", { name: "Save rules" })).toBeDisabled();
    await user.click(screen.getByRole("button", { name: "Reload and discard this draft" }));
    await waitFor(() => expect(screen.queryByTestId("virtual-conflict")).toBeNull());
    expect(treeNames()[0]).toBe("Tower v5");
    expect(net.requestsTo("GET", "/api/sheetsets/virtual-dwg")[0]!.url).toContain("dwgPath=%2Fplans%2FTower.dwg");
    expect(screen.getByRole("button", { name: "Save rules" })).toBeEnabled();
  });

  it("the tree moves a node by keyboard: Space picks it up, arrows step, Enter drops", async () => {
    const user = userEvent.setup();
    renderEditor();
    const target = row("S-001");
    act(() => target.focus());
    await user.keyboard(" ");
    expect(screen.getByTestId("tree-announcement")).toHaveTextContent("Moving “S-001”.");
    expect(screen.getByTestId("tree-announcement")).toHaveTextContent("Place before “A”");
    await user.keyboard("{Enter}");
    expect(treeNames()).toEqual(["Tower", "S-001", "A", "A-101", "A-102"]);
    expect(screen.getByTestId("tree-announcement")).toHaveTextContent("Moved “S-001”.");
    await user.click(screen.getByRole("button", { name: "Undo" }));
    expect(treeNames()).toEqual(["Tower", "A", "A-101", "A-102", "S-001"]);
  });

  it("Escape cancels a keyboard move before it closes the editor", async () => {
    const user = userEvent.setup();
    const { onClose } = renderEditor();
    act(() => row("S-001").focus());
    await user.keyboard(" ");
    await user.keyboard("{Escape}");
    expect(screen.getByTestId("tree-announcement")).toHaveTextContent("Move cancelled.");
    expect(onClose).not.toHaveBeenCalled();
  });

  it("a new subset is appended under the selected subset, named and focused; dissolving puts its children back", async () => {
    const user = userEvent.setup();
    renderEditor();
    await user.click(row("A"));
    await user.click(screen.getByRole("button", { name: "New subset" }));
    await waitFor(() => expect(screen.getByLabelText("Name")).toHaveFocus());
    expect(treeNames()).toEqual(["Tower", "A", "A-101", "A-102", "New subset", "S-001"]);
    await user.click(row("A"));
    await user.click(screen.getByRole("button", { name: "Dissolve subset" }));
    expect(treeNames()).toEqual(["Tower", "A-101", "A-102", "New subset", "S-001"]);
  });

  it("a blank custom title disables saving until it is reset to the layout name", async () => {
    const user = userEvent.setup();
    renderEditor();
    await user.click(row("S-001"));
    await user.clear(screen.getByLabelText("Node name (without number)"));
    await user.tab();
    expect(screen.getByRole("button", { name: "Save rules" })).toBeDisabled();
    expect(screen.getByText("Names and custom titles cannot be empty.")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Use layout name" }));
    expect(screen.getByRole("button", { name: "Save rules" })).toBeEnabled();
  });

  it("the initial view is read-only; a naming reply of another revision is rejected", async () => {
    const user = userEvent.setup();
    net.route("POST", "/api/sheetsets/none/virtual-dwg/generate-names", { json: { document: { ...doc, revision: 3 }, namingResults: [] } });
    renderEditor({ document: { ...doc, topLevelSubsetNameExpression: "[sheetset.name]" } });
    await user.click(screen.getByRole("radio", { name: "Initial" }));
    expect(screen.getByText("Initial structure · read only")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "New subset" })).toBeDisabled();
    await user.click(screen.getByRole("radio", { name: "Result" }));
    await user.click(screen.getByRole("tab", { name: "Batch naming" }));
    await user.click(screen.getByRole("button", { name: "Generate and preview" }));
    expect(await screen.findByText("Could not generate names. Your draft has been kept.")).toBeInTheDocument();
    expect(within(screen.getByRole("tree")).getAllByRole("treeitem")[1]).toHaveTextContent("A");
  });

  it("an expression of only runtime tokens without CAD disables generation and says why", async () => {
    const user = userEvent.setup();
    renderEditor({ document: { ...doc, topLevelSubsetNameExpression: "[Block::TB::NAME]" } });
    await user.click(screen.getByRole("tab", { name: "Batch naming" }));
    expect(screen.getByRole("button", { name: "Generate and preview" })).toBeDisabled();
    expect(screen.getByText("Connect CAD to read actual layout names and block attributes.")).toBeInTheDocument();
  });
});
