import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import type { PaperRecord } from "../../plot/types";
import { buildRecognizedSheets, type RecognizedSheet } from "../recognition/recognizedSheet";
import { SheetTable, type SheetTableProps } from "./SheetTable";

// Each drawn row asks for its check box's label once per render: the count of those asks
// per row tells which rows rendered again.
const rowRenders = vi.hoisted(() => new Map<string, number>());
vi.mock("./texts", async (original) => {
  const real = await original<typeof import("./texts")>();
  return {
    ...real,
    cdText: (key: Parameters<typeof real.cdText>[0], lang: string, values?: Record<string, string | number>) => {
      if (key === "selectRow") rowRenders.set(String(values?.id), (rowRenders.get(String(values?.id)) ?? 0) + 1);
      return real.cdText(key, lang, values);
    },
  };
});

const A3: PaperRecord = { canonicalName: "ISO_A3", localeName: "ISO A3", width: 420, height: 297 };

function sheets(count: number): RecognizedSheet[] {
  const frames = Array.from({ length: count }, (_, i) => ({ minX: i * 500, minY: 0, maxX: i * 500 + 420, maxY: 297, width: 420, height: 297 }));
  return buildRecognizedSheets(frames, frames.map(() => ({ matched: true, localeName: "ISO A3", canonicalName: "ISO_A3", scale: 1 })), "Plan", "model");
}

function props(rows: RecognizedSheet[], extra: Partial<SheetTableProps> = {}): SheetTableProps {
  return {
    rows,
    lang: "en",
    papers: [A3],
    columns: { frameSize: true, ratio: true, paper: true, space: true, status: true },
    sortCol: -1,
    sortAsc: true,
    onSort: () => undefined,
    isAllSelected: false,
    onToggleAll: () => undefined,
    onToggleRow: () => undefined,
    onSelectOnly: () => undefined,
    onPaperChange: () => undefined,
    ...extra,
  };
}

const drawnRows = () => [...document.querySelectorAll("tbody tr[data-row-id]")];

describe("the sheet table", () => {
  it("draws only the rows in view of a thousand, with the header and the whole count", () => {
    render(<SheetTable {...props(sheets(1000))} />);
    const drawn = drawnRows();
    expect(drawn.length).toBeGreaterThan(10);
    expect(drawn.length).toBeLessThan(100);
    expect(drawn[0]!.getAttribute("aria-rowindex")).toBe("2");
    expect(screen.getByRole("table").getAttribute("aria-rowcount")).toBe("1001");
    expect(screen.getByRole("button", { name: "ID" })).toBeTruthy();
    // The band below the drawn rows keeps the list's full height for the scroll bar.
    const spacer = document.querySelector<HTMLElement>("tbody tr[data-spacer]");
    expect(Number.parseFloat(spacer!.style.height)).toBe((1000 - drawn.length) * 32);
  });

  it("draws a short list whole, without spacer rows", () => {
    render(<SheetTable {...props(sheets(3))} />);
    expect(document.querySelectorAll("tbody tr")).toHaveLength(3);
  });

  it("renders again only the row whose status changed", () => {
    const rows = sheets(200);
    const view = render(<SheetTable {...props(rows)} />);
    rowRenders.clear();
    const next = rows.slice();
    next[4] = { ...rows[4]!, status: "printed" };
    view.rerender(<SheetTable {...props(next)} />);
    expect([...rowRenders.entries()]).toEqual([[rows[4]!.seq, 1]]);
    expect(document.querySelector(`tr[data-row-id="${rows[4]!.id}"] [data-status]`)!.getAttribute("data-status")).toBe("printed");
  });

  it("shows sorted rows in their new order and keeps selection by click, shift-click and Ctrl+A", () => {
    const rows = sheets(1000);
    const toggled: string[] = [];
    const all: boolean[] = [];
    const p = props([...rows].reverse(), { onToggleRow: (id) => void toggled.push(id), onToggleAll: (on) => void all.push(on), sortCol: 1, sortAsc: false });
    render(<SheetTable {...p} />);
    expect(drawnRows()[0]!.getAttribute("data-row-id")).toBe(rows[999]!.id);
    expect(screen.getByRole("columnheader", { name: "ID" }).getAttribute("aria-sort")).toBe("descending");
    fireEvent.click(drawnRows()[0]!);
    fireEvent.click(drawnRows()[2]!, { shiftKey: true });
    expect(toggled).toEqual([rows[999]!.id, rows[999]!.id, rows[998]!.id, rows[997]!.id]);
    act(() => void fireEvent.keyDown(drawnRows()[1]!, { key: "a", ctrlKey: true }));
    expect(all).toEqual([true]);
  });

  it("ticks in the right-click menu the paper all the targeted rows share, and none when they differ", () => {
    const A4: PaperRecord = { canonicalName: "ISO_A4", localeName: "ISO A4", width: 297, height: 210 };
    const rows = sheets(500).map((row, i) => ({ ...row, selected: i < 300 }));
    const view = render(<SheetTable {...props(rows, { papers: [A3, A4] })} />);
    const tickedAfterMenuOn = (row: Element) => {
      fireEvent.contextMenu(row);
      fireEvent.click(screen.getByRole("menuitem"));
      const ticked = screen.getAllByRole("menuitemradio").filter((item) => item.getAttribute("aria-checked") === "true");
      fireEvent.keyDown(document, { key: "Escape" });
      return ticked.map((item) => item.textContent);
    };
    expect(tickedAfterMenuOn(drawnRows()[0]!)).toEqual(["ISO A3"]);
    const mixed = rows.slice();
    mixed[299] = { ...rows[299]!, paperName: "ISO A4" };
    view.rerender(<SheetTable {...props(mixed, { papers: [A3, A4] })} />);
    expect(tickedAfterMenuOn(drawnRows()[0]!)).toEqual([]);
  });
});
