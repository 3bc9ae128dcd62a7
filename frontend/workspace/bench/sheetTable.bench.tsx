// The sheet table of 1,000 recognised frames: sorting by a column (the order computed and the
// table drawn again in it) and a publish's status changes reaching the table, each beside a
// bare baseline in the same run. The goal for sorting is 50 ms for 1,000 rows.
//   cd frontend && npx vitest bench --run workspace/bench
import { act, createElement, useSyncExternalStore } from "react";
import { createRoot, type Root } from "react-dom/client";
import { bench, describe } from "vitest";

import { createRowStatusBatch } from "../engine/rowStatusBatch";
import { sortedOrder } from "../currentDocument/currentDocumentRules";
import { SheetTable, type SheetTableProps } from "../currentDocument/SheetTable";
import { buildRecognizedSheets, type RecognizedSheet, type SheetStatus } from "../recognition/recognizedSheet";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function sheets(count: number): RecognizedSheet[] {
  const frames = Array.from({ length: count }, (_, i) => ({
    minX: (i % 40) * 500, minY: Math.floor(i / 40) * 400, maxX: (i % 40) * 500 + 420 + (i % 3), maxY: Math.floor(i / 40) * 400 + 297, width: 420 + (i % 3), height: 297,
  }));
  const matches = frames.map(() => ({ matched: true, localeName: "ISO A3", canonicalName: "ISO_A3", scale: 1 }));
  return buildRecognizedSheets(frames, matches, "Plan", "model").map((row, i) => ({ ...row, name: `Sheet ${(i * 7919) % count}` }));
}

const columns = { frameSize: true, ratio: true, paper: true, space: true, status: true };
const papers = [{ canonicalName: "ISO_A3", localeName: "ISO A3", width: 420, height: 297 }];
const noop = () => undefined;
const tableProps = (rows: RecognizedSheet[]): SheetTableProps => ({
  rows, lang: "en", papers, columns, sortCol: 2, sortAsc: true, onSort: noop, isAllSelected: false,
  onToggleAll: noop, onToggleRow: noop, onSelectOnly: noop, onPaperChange: noop,
});

function mount(): { root: Root; host: HTMLElement; unmount(): void } {
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  return { root, host, unmount: () => (act(() => root.unmount()), host.remove()) };
}

const ROWS = 1000;
const rows = sheets(ROWS);
const byId = new Map(rows.map((r) => [r.id, r]));

describe(`sorting ${ROWS} rows`, () => {
  const table = mount();
  let ascending = true;
  act(() => table.root.render(createElement(SheetTable, tableProps(rows))));

  bench("sort by name and draw the table in the new order", () => {
    ascending = !ascending;
    const order = sortedOrder(rows, 2, ascending, "en-US").map((id) => byId.get(id)!);
    act(() => table.root.render(createElement(SheetTable, { ...tableProps(order), sortAsc: ascending })));
  });

  bench("baseline: a bare sort of the same names", () => {
    ascending = !ascending;
    const names = rows.map((r) => r.name);
    names.sort((a, b) => (ascending ? (a < b ? -1 : a > b ? 1 : 0) : a < b ? 1 : a > b ? -1 : 0));
  });
});

/** The recognised rows as the page holds them: one store, the table subscribed to it. */
function rowStore(initial: RecognizedSheet[]) {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    subscribe: (l: () => void) => (listeners.add(l), () => void listeners.delete(l)),
    set(changes: ReadonlyMap<string, SheetStatus>) {
      state = state.map((row) => {
        const status = changes.get(row.id);
        return status === undefined || status === row.status ? row : { ...row, status };
      });
      listeners.forEach((l) => l());
    },
  };
}

function publishStatuses(count: number) {
  const list = sheets(count);
  const reset = () => list.map((row) => ({ ...row, status: "pending" as const }));
  return { list, reset };
}

for (const count of [100, 1000]) {
  describe(`a publish of ${count} frames reaching the table`, () => {
    const { list, reset } = publishStatuses(count);
    const store = rowStore(list);
    const table = mount();
    function Page() {
      const current = useSyncExternalStore(store.subscribe, store.get);
      return createElement(SheetTable, tableProps(current));
    }
    act(() => table.root.render(createElement(Page)));
    // Each plot's answer is its own animation frame: "printing" and "printed" of one frame
    // land in one batch, applied when the frame comes.
    let frame: (() => void) | null = null;
    const statuses = createRowStatusBatch((changes) => store.set(changes), (run) => ((frame = run), () => (frame = null)));

    bench("every frame's statuses through the batch, drawn once per frame", () => {
      act(() => store.set(new Map(reset().map((r) => [r.id, "pending" as const]))));
      for (const row of list) {
        statuses.set(row.id, "printing");
        statuses.set(row.id, "printed");
        act(() => frame?.());
      }
    });

    bench("baseline: the same status changes to the rows without a table", () => {
      const bare = rowStore(reset());
      for (const row of list) {
        bare.set(new Map([[row.id, "printing"]]));
        bare.set(new Map([[row.id, "printed"]]));
      }
    });
  });
}
