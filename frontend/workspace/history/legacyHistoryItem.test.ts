import { describe, expect, it } from "vitest";

import { historyTaskFromItem } from "./legacyHistoryItem";

describe("a legacy history item read as a task", () => {
  it.each([
    { case: "an empty record", item: {}, expect: { id: "—", taskKind: "legacy", outputMode: "single", documents: [], isLegacy: true } },
    {
      case: "fields of the wrong type",
      item: { id: 7, printer: null, totalFrames: "12", documents: "none", completedAt: 5 },
      expect: { id: "—", printer: "", totalFrames: 0, documents: [], completedAt: null },
    },
    {
      case: "a known kind kept, counts taken from the documents",
      item: { id: "t", taskKind: "multi_dwg", documents: [{ dwgName: "A.dwg" }, 3, { dwgName: "B.dwg" }] },
      expect: { taskKind: "multi_dwg", totalDocuments: 2 },
    },
  ])("$case", ({ item, expect: fields }) => {
    expect(historyTaskFromItem(item)).toMatchObject(fields);
  });

  it("keeps only artifacts with a path or a name and names them from their path", () => {
    const task = historyTaskFromItem({
      id: "t",
      documents: [{ artifacts: [{ fullPath: "C:\\out\\A-01.pdf" }, { status: "generated" }, "x", { fileName: "B.pdf", pages: "?" }] }],
    });
    const artifacts = task.documents[0]!.artifacts;
    expect(artifacts.map((a) => a.fileName)).toEqual(["A-01.pdf", "B.pdf"]);
    expect(artifacts[1]!.pages).toEqual([]);
    expect(task.documents[0]).toMatchObject({ id: "t-dwg-1", status: "not_started", artifacts: expect.any(Array) });
  });
});
