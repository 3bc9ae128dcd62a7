import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { GlobalModalValue } from "../../frame/mainWindow";
import { GlobalModalProvider } from "../../frame/mainWindow/ui";
import { bindPlotRuntime, resetPlotOrigin } from "../../plot/origin";
import { usePlotRuntimeStore } from "../../plot/runtimeStore";
import type { CadClientInfo } from "../../plot/types";
import { installFakeBridge } from "../../test/fake-bridge/fakeBridge";
import { installFakeFetch, type FakeFetch } from "../../test/fakeFetch";
import { NamingConfigModal } from "../editor/NamingConfigModal";
import { useNamingModalStore } from "../editor/namingModalStore";

let net: FakeFetch;
beforeEach(() => {
  net = installFakeFetch();
  bindPlotRuntime({ origin: "http://127.0.0.1:49152" });
});
afterEach(() => resetPlotOrigin());
// The editor with its whole variable catalogue is a large render in jsdom; a loaded machine
// needs more than the default five seconds for the first one.
vi.setConfig({ testTimeout: 20_000 });

const layer = { lang: "en", triggerToast: () => undefined, clientId: "cad-1" } as unknown as GlobalModalValue;
const field = (name: string) => document.getElementById(`naming-${name}`) as HTMLInputElement;
const categoryTab = (name: string) =>
  [...document.querySelectorAll('[role="tab"]')].find((b) => b.textContent === name) as HTMLButtonElement;
const entryOf = (token: string) =>
  [...document.querySelectorAll("li")].find((li) => li.querySelector("code")?.textContent === token) as HTMLElement;

function openEditor(target: "model" | "sheetset" = "model") {
  render(
    <GlobalModalProvider value={layer}>
      <NamingConfigModal />
    </GlobalModalProvider>,
  );
  act(() => useNamingModalStore.getState().openCreate({ publishTarget: target }));
  fireEvent.focus(field("formula"));
}

describe("VariableLibrary transform menu", () => {
  it("inserts the token with the transform chosen in its list box", async () => {
    openEditor();
    fireEvent.click(categoryTab("Frame"));
    const entry = entryOf("[frame.index]");
    const trigger = within(entry).getByRole("button", { name: "Value transform" });
    expect(trigger.textContent).toBe("Default (zero padding)");
    fireEvent.click(trigger);
    const options = within(screen.getByRole("listbox")).getAllByRole("option").map((o) => o.textContent);
    expect(options).not.toContain("UPPERCASE");
    fireEvent.click(screen.getByRole("option", { name: "No zero padding" }));
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(trigger.hasAttribute("data-set")).toBe(true);
    fireEvent.click(within(entryOf("[frame.index|noPadding]")).getAllByRole("button")[0]!);
    await waitFor(() => expect(field("formula").value).toBe("[frame.index|noPadding]"));
  });

  it("opens and moves with the arrow keys, takes Enter and closes on Escape or a press outside", () => {
    openEditor("sheetset");
    fireEvent.click(categoryTab("Sheet-set Sheet"));
    const trigger = within(entryOf("[sheet.name]")).getByRole("button", { name: "Value transform" });
    fireEvent.keyDown(trigger, { key: "ArrowDown" });
    const active = () => screen.getByRole("listbox").querySelector("[data-active]")?.textContent;
    expect(active()).not.toBe("No transform");
    fireEvent.keyDown(trigger, { key: "ArrowUp" });
    expect(active()).toBe("No transform");
    fireEvent.keyDown(trigger, { key: "ArrowUp" });
    const last = active();
    fireEvent.keyDown(trigger, { key: "Enter" });
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(trigger.textContent).toBe(last);
    fireEvent.keyDown(trigger, { key: "ArrowDown" });
    fireEvent.keyDown(trigger, { key: "Escape" });
    expect(screen.queryByRole("listbox")).toBeNull();
    fireEvent.click(trigger);
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole("listbox")).toBeNull();
  });
});

describe("VariableLibrary block picker", () => {
  const scanned = [
    { blockName: "TB", blockHandle: "1", attributes: [{ tag: "NO" }] },
    { blockName: "tb", blockHandle: "2", attributes: [{ tag: "no " }, { tag: "REV" }] },
    { blockName: "Stamp", blockHandle: "3", attributes: [{ tag: "BY" }] },
  ];

  async function scan() {
    fireEvent.click(categoryTab("Dynamic Blocks"));
    fireEvent.click(screen.getByRole("button", { name: "Scan attributes" }));
    await waitFor(() => expect(screen.getByRole("status").textContent).toMatch(/^Detected/));
  }

  it("drops a scan whose drawing was closed for another while it ran", async () => {
    const cad = (activeDocumentPath: string) =>
      ({ clientId: "cad-1", connected: true, documentReady: true, activeDocumentPath, activeDocumentName: activeDocumentPath, connectedAt: "t0" }) as CadClientInfo;
    usePlotRuntimeStore.setState({ clients: [cad("/d/A.dwg")] });
    let release: () => void = () => {};
    net.route("POST", "/api/proxy/cad-1/queryallblocks", () => new Promise<Response>((resolve) => (release = () => resolve(Response.json(scanned)))));
    openEditor();
    fireEvent.click(categoryTab("Dynamic Blocks"));
    const button = screen.getByRole("button", { name: "Scan attributes" });
    fireEvent.click(button);
    await waitFor(() => expect(net.requestsTo("POST", "/api/proxy/cad-1/queryallblocks")).toHaveLength(1));
    act(() => usePlotRuntimeStore.setState({ clients: [cad("/d/B.dwg")] }));
    await act(async () => release());
    await waitFor(() => expect(button).not.toHaveAttribute("aria-busy", "true"));
    expect(screen.queryByText(/^Detected/)).toBeNull();
    expect(useNamingModalStore.getState().blockVariables).toEqual([]);
  });

  it("merges blocks by name, filters them by typing and picks one with the keyboard", async () => {
    net.route("POST", "/api/proxy/cad-1/queryallblocks", { json: scanned });
    openEditor();
    await scan();
    expect(screen.getByRole("status").textContent).toBe("Detected 2 block(s) and 3 attribute(s).");
    const picker = screen.getByRole("combobox", { name: "Search or select a detected attribute block…" });
    fireEvent.change(picker, { target: { value: "st" } });
    expect(within(screen.getByRole("listbox")).getAllByRole("option").map((o) => o.textContent)).toEqual(["Stamp (1)"]);
    fireEvent.keyDown(picker, { key: "ArrowDown" });
    fireEvent.keyDown(picker, { key: "Enter" });
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(useNamingModalStore.getState().selectedBlockId).toBe("Stamp");
    expect((picker as HTMLInputElement).value).toBe("Stamp (1)");
    expect(entryOf("[Block::Stamp::BY]")).toBeDefined();
    expect(entryOf("[Block::TB::NO]")).toBeUndefined();

    fireEvent.change(picker, { target: { value: "zz" } });
    expect(within(screen.getByRole("listbox")).getByText("No blocks with attributes were detected.")).toBeDefined();
    fireEvent.keyDown(picker, { key: "Escape" });
    expect(screen.queryByRole("listbox")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Clear" }));
    expect(useNamingModalStore.getState().selectedBlockId).toBe("");
    expect(within(screen.getByRole("listbox")).getAllByRole("option")).toHaveLength(2);
    fireEvent.keyDown(picker, { key: "ArrowUp" });
    fireEvent.keyDown(picker, { key: "Enter" });
    expect(useNamingModalStore.getState().selectedBlockId).toBe("Stamp");
  });

  it("a later scan that finds nothing drops the block entries and the selection", async () => {
    net.route("POST", "/api/proxy/cad-1/queryallblocks", { json: scanned });
    openEditor();
    await scan();
    act(() => useNamingModalStore.getState().setSelectedBlockId("TB"));
    net.route("POST", "/api/proxy/cad-1/queryallblocks", { json: [{ blockName: "EMPTY", attributes: [] }] });
    fireEvent.click(screen.getByRole("button", { name: "Scan attributes" }));
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("No blocks with attributes were detected."));
    const store = useNamingModalStore.getState();
    expect([store.selectedBlockId, store.allVariables.some((v) => v.runtimeBlock)]).toEqual(["", false]);
    expect(screen.queryByRole("combobox")).toBeNull();
  });
});

describe("VariableLibrary DST custom properties", () => {
  it("imports the properties of the first chosen DST, filters them by their own search and clears them on a failed read", async () => {
    const shell = installFakeBridge();
    shell.handle("plugin:dialog|open", ["/jobs/Tower.dst", "/jobs/Other.dst"]);
    net.route("POST", "/api/sheetsets/read", {
      json: { name: "Tower", sheetSetCustomProperties: [{ name: "Project" }], sheetPropertyDefinitions: [{ name: "Zone" }], sheets: [{ customProperties: [{ name: "Zone" }] }] },
    });
    openEditor("sheetset");
    fireEvent.click(categoryTab("Sheet-set / Sheet Custom"));
    expect(screen.getByText("No DST custom properties imported")).toBeDefined();
    fireEvent.click(screen.getByRole("button", { name: "Import DST" }));
    await waitFor(() => expect(entryOf("[sheet::Zone]")).toBeDefined());
    expect(entryOf("[sheetset::Project]")).toBeDefined();
    expect(screen.getByText("Tower.dst")).toBeDefined();
    expect(JSON.parse(net.requests.at(-1)!.body ?? "{}")).toEqual({ dstPath: "/jobs/Tower.dst", remember: false });
    expect(shell.callsOf("plugin:dialog|open")[0]?.args).toMatchObject({ options: { title: "Import DST custom properties" } });
    expect(within(entryOf("[sheetset::Project]")).getAllByRole("button")[0]!.title).toContain("Source: /jobs/Tower.dst");

    fireEvent.change(screen.getByRole("textbox", { name: "Search custom property keys…" }), { target: { value: "zon" } });
    expect(entryOf("[sheetset::Project]")).toBeUndefined();
    expect(entryOf("[sheet::Zone]")).toBeDefined();

    net.route("POST", "/api/sheetsets/read", { text: "not a sheet set", status: 422 });
    fireEvent.click(screen.getByRole("button", { name: "Import DST" }));
    await waitFor(() => expect(useNamingModalStore.getState().sheetSetVariables).toEqual([]));
    expect(screen.queryByText("Tower.dst")).toBeNull();
  });
});
