import { describe, expect, it } from "vitest";

import type { CadClientInfo } from "../types";
import { clientScopesToRefresh, forgetInstance, invalidateForClientList } from "./hubInvalidation";
import { createPlotQueryClient } from "./queryClient";
import { plotKeys } from "./queryKeys";

function client(id: string, extra: Partial<CadClientInfo> = {}): CadClientInfo {
  return {
    clientId: id,
    clientName: id,
    cadVersion: "2026",
    processName: "cad",
    processId: 1,
    connected: true,
    documentReady: true,
    activeDocumentName: "A.dwg",
    activeDocumentPath: "/d/A.dwg",
    connectedAt: "2026-12-17T08:00:00.000Z",
    ...extra,
  };
}

describe("clientScopesToRefresh", () => {
  it.each([
    { name: "an unchanged list refreshes nothing", previous: [client("a")], next: [client("a")], removed: [], changed: [] },
    { name: "a client that left is removed", previous: [client("a"), client("b")], next: [client("b")], removed: ["a"], changed: [] },
    { name: "a disconnected client is removed", previous: [client("a")], next: [client("a", { connected: false })], removed: ["a"], changed: [] },
    { name: "another open drawing changes the epoch", previous: [client("a")], next: [client("a", { activeDocumentPath: "/d/B.dwg" })], removed: [], changed: ["a"] },
    { name: "a drawing busy for a moment keeps its epoch", previous: [client("a")], next: [client("a", { documentReady: false })], removed: [], changed: [] },
    { name: "a reconnect changes the epoch", previous: [client("a")], next: [client("a", { connectedAt: "2026-12-17T09:00:00.000Z" })], removed: [], changed: ["a"] },
    { name: "a newcomer has nothing cached yet", previous: [], next: [client("a")], removed: [], changed: [] },
  ])("$name", ({ previous, next, removed, changed }) => {
    expect(clientScopesToRefresh({ previous, next })).toEqual({ removed, changed });
  });
});

describe("invalidation by key prefix", () => {
  const seed = () => {
    const qc = createPlotQueryClient();
    qc.setQueryData(plotKeys.paperSizes("i1", "a", "DWG To PDF.pc3"), ["A3"]);
    qc.setQueryData(plotKeys.paperSizes("i1", "b", "DWG To PDF.pc3"), ["A4"]);
    qc.setQueryData(plotKeys.recentSheetSetFiles("i1"), []);
    qc.setQueryData(plotKeys.recentSheetSetFiles("i2"), []);
    return qc;
  };

  it("drops a departed client's answers and marks a changed client's stale, leaving the others", () => {
    const qc = seed();
    invalidateForClientList(qc, {
      instanceId: "i1",
      previous: [client("a"), client("b")],
      next: [client("b", { activeDocumentPath: "/d/C.dwg" })],
    });
    expect(qc.getQueryState(plotKeys.paperSizes("i1", "a", "DWG To PDF.pc3"))).toBeUndefined();
    expect(qc.getQueryState(plotKeys.paperSizes("i1", "b", "DWG To PDF.pc3"))?.isInvalidated).toBe(true);
    expect(qc.getQueryState(plotKeys.recentSheetSetFiles("i1"))?.isInvalidated).toBe(false);
  });

  it("forgets every read of an instance that is no longer bound", () => {
    const qc = seed();
    forgetInstance(qc, "i1");
    expect(qc.getQueryCache().findAll().map((q) => q.queryKey)).toEqual([plotKeys.recentSheetSetFiles("i2")]);
  });
});
