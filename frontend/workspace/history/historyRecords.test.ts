import { describe, expect, it, vi } from "vitest";

import { outcomeOf, PublishHistoryRecorder, type PublishHistoryDocument, type PublishHistoryTask } from "./historyRecords";
import { buildOutputTree, type TreeArtifact } from "./outputTree";

const artifact = (fullPath: string, directoryPath = ""): TreeArtifact => ({
  id: fullPath,
  fullPath,
  directoryPath,
  fileName: fullPath.split(/[\\/]/).pop()!,
  status: "generated",
  pages: [],
});

const doc = (artifacts: TreeArtifact[]): PublishHistoryDocument => ({
  id: "t-dwg-1",
  ordinal: 0,
  dwgName: "Plan",
  dwgPath: "/d/Plan.dwg",
  status: "running",
  frameTotal: 2,
  successCount: 0,
  failureCount: 0,
  cancelledCount: 0,
  artifacts,
  errorMessage: "",
});

const task = (): PublishHistoryTask => ({
  id: "publish-1",
  clientId: "c1",
  taskKind: "current_document",
  status: "running",
  startedAt: "2026-12-16T03:00:00.000Z",
  completedAt: null,
  outputRoot: "/out",
  openTarget: "/out",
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
  successCount: 0,
  failureCount: 0,
  cancelledCount: 0,
  historySaveWarning: false,
  isLegacy: false,
  documents: [doc([])],
});

describe("history writes", () => {
  it("a failed write only marks the task, and the later writes carry the mark", async () => {
    const writer = {
      createTask: vi.fn().mockRejectedValue(new Error("HTTP 500: disk full")),
      updateDocument: vi.fn().mockResolvedValue(null),
      updateTask: vi.fn().mockResolvedValue(null),
    };
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const recorder = new PublishHistoryRecorder(task(), writer);
    await expect(recorder.create()).resolves.toBeUndefined();
    expect(recorder.task.historySaveWarning).toBe(true);
    await recorder.updateDocument("t-dwg-1", { status: "success", successCount: 2 });
    await recorder.finish({ status: "success", successCount: 2 });
    expect(writer.updateDocument).toHaveBeenCalledWith("publish-1", expect.objectContaining({ status: "success", successCount: 2 }));
    expect(writer.updateTask.mock.calls[0]![0]).toMatchObject({ status: "success", historySaveWarning: true, completedAt: expect.any(String) });
  });

  it("a final write that fails is made again until the service takes it", async () => {
    vi.useFakeTimers();
    try {
      const gone = new Error("Load failed");
      const writer = {
        createTask: vi.fn().mockResolvedValue(null),
        updateDocument: vi.fn().mockResolvedValue(null),
        updateTask: vi.fn().mockRejectedValueOnce(gone).mockRejectedValueOnce(gone).mockRejectedValueOnce(gone).mockResolvedValue(null),
      };
      vi.spyOn(console, "warn").mockImplementation(() => {});
      const recorder = new PublishHistoryRecorder(task(), writer);
      await recorder.finish({ status: "partial", successCount: 1, failureCount: 2 });
      expect(writer.updateTask).toHaveBeenCalledTimes(1);
      await vi.advanceTimersByTimeAsync(1000);
      expect(writer.updateTask).toHaveBeenCalledTimes(2);
      await vi.advanceTimersByTimeAsync(2000 + 4000);
      expect(writer.updateTask).toHaveBeenCalledTimes(4);
      expect(writer.updateTask.mock.calls[3]![0]).toMatchObject({ status: "partial", historySaveWarning: true, completedAt: expect.any(String) });
      // Once written, nothing more is sent.
      await vi.advanceTimersByTimeAsync(120_000);
      expect(writer.updateTask).toHaveBeenCalledTimes(4);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    [{ successCount: 3, failureCount: 0, cancelled: false }, "success"],
    [{ successCount: 2, failureCount: 1, cancelled: false }, "partial"],
    [{ successCount: 0, failureCount: 3, cancelled: false }, "failed"],
    [{ successCount: 1, failureCount: 0, cancelled: true }, "cancelled"],
  ])("%o is %s", (counts, expected) => {
    expect(outcomeOf(counts)).toBe(expected);
  });
});

describe("output tree", () => {
  const names = (tree: ReturnType<typeof buildOutputTree>): unknown => ({
    name: tree.name,
    files: tree.files.map((f) => f.fileName),
    dirs: tree.directories.map(names),
  });

  it("nests folders below the root and sorts folders and files by name", () => {
    const tree = buildOutputTree(
      doc([artifact("/out/Plan/b.pdf"), artifact("/out/Plan/a.pdf"), artifact("/out/A/x/y.pdf"), artifact("/out/top.pdf")]),
      "/out/",
      "Output folder",
    );
    expect(names(tree)).toEqual({
      name: "out",
      files: ["top.pdf"],
      dirs: [
        { name: "A", files: [], dirs: [{ name: "x", files: ["y.pdf"], dirs: [] }] },
        { name: "Plan", files: ["a.pdf", "b.pdf"], dirs: [] },
      ],
    });
    expect(tree.directories[0]!.directories[0]!.id).toBe("directory:/out/A/x");
  });

  it("places a folder outside the root under one node named after it", () => {
    const tree = buildOutputTree(doc([artifact("/elsewhere/deep/f.pdf"), artifact("/out/in.pdf")]), "/out", "Output folder");
    expect(tree.files.map((f) => f.fileName)).toEqual(["in.pdf"]);
    expect(tree.directories.map((d) => [d.name, d.fullPath, d.files.map((f) => f.fileName)])).toEqual([["deep", "/elsewhere/deep", ["f.pdf"]]]);
  });

  it("compares a drive-letter root without case and with either slash", () => {
    const tree = buildOutputTree(doc([artifact("c:\\OUT\\Sub\\a.pdf", "c:\\OUT\\Sub"), artifact("C:/Out/b.pdf")]), "C:\\Out\\", "Output folder");
    expect(names(tree)).toEqual({ name: "Out", files: ["b.pdf"], dirs: [{ name: "Sub", files: ["a.pdf"], dirs: [] }] });
  });

  it("without a root takes the first artifact's folder, and names an unnamed root", () => {
    expect(buildOutputTree(doc([artifact("/o/p/a.pdf")]), "", "Output folder").name).toBe("p");
    expect(buildOutputTree(doc([]), "", "Output folder").name).toBe("Output folder");
  });
});
