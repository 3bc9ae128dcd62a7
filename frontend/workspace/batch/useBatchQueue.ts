// The queue operations of the multi-drawing page: files through the desktop dialog, folder
// scans by the Plot service, drops on the window, and removal.
import { useCallback, useRef, type Dispatch, type SetStateAction } from "react";

import { openDialog } from "../../frame/bridge/bridge";
import { errorText } from "../../frame/lib/errorText";
import { scanFolderForDwgs } from "../../plot/requests";
import { classifyDroppedPaths } from "../outputFolders/outputFolders";
import { appendToQueue, type QueueEntry } from "./batchQueue";
import { collectDroppedDrawings } from "./droppedDrawings";
import { batchText, type BatchTextName } from "./texts";

export interface BatchQueueInput {
  lang: string;
  locale: string;
  triggerToast(type: string, message: string): void;
  multiFiles: QueueEntry[];
  setMultiFiles: Dispatch<SetStateAction<QueueEntry[]>>;
}

export interface BatchQueueActions {
  addPaths(paths: readonly string[]): void;
  addFiles(): Promise<void>;
  addFolder(recursive: boolean): Promise<void>;
  addDropped(paths: readonly string[]): Promise<void>;
  removeSelected(): void;
  handleRemoveFile(id: string, name: string): void;
  /** Outside the shell: the browser picker gives no full paths. */
  browserPicked(recursive: boolean): void;
}

const drawingFilter = [{ name: "DWG/DXF", extensions: ["dwg", "dxf"] }];
const scanPaths = async (dirPath: string, recursive: boolean) =>
  (await scanFolderForDwgs(dirPath, recursive)).map((entry) => entry.path).filter((p): p is string => typeof p === "string");

export function useBatchQueue(input: BatchQueueInput): BatchQueueActions {
  const latest = useRef(input);
  latest.current = input;
  // The queue as this hook last left it, so that two operations before a render both count.
  const queue = useRef(input.multiFiles);
  const rendered = useRef(input.multiFiles);
  if (rendered.current !== input.multiFiles) {
    rendered.current = input.multiFiles;
    queue.current = input.multiFiles;
  }
  const update = (change: (entries: QueueEntry[]) => QueueEntry[]) => {
    queue.current = change(queue.current);
    latest.current.setMultiFiles(queue.current);
  };
  const text = (key: BatchTextName, values?: Record<string, string | number>) => batchText(key, latest.current.lang, values);
  const toast = (type: string, key: BatchTextName, values?: Record<string, string | number>) => latest.current.triggerToast(type, text(key, values));

  const addPaths = useCallback((paths: readonly string[], quiet = false) => {
    let added = 0;
    update((entries) => {
      const result = appendToQueue(entries, paths, { nowMs: Date.now(), random: Math.random }, latest.current.locale);
      added = result.added;
      return result.queue;
    });
    if (quiet) return added;
    if (added > 0) toast("success", "added", { count: added });
    else toast("info", "noNew");
    return added;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const addFiles = useCallback(async () => {
    let picked: string | string[] | null;
    try {
      picked = await openDialog({ title: text("filesDialogTitle"), multiple: true, filters: drawingFilter });
    } catch (e) {
      console.warn("[batch] file dialog failed", e);
      toast("warning", "fileSelectionFailed");
      return;
    }
    if (picked === null) return;
    addPaths(Array.isArray(picked) ? picked : [picked]);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [addPaths]);

  const addFolder = useCallback(async (recursive: boolean) => {
    let folder: string | string[] | null;
    try {
      folder = await openDialog({ title: text(recursive ? "recursiveDialogTitle" : "folderDialogTitle"), directory: true });
    } catch (e) {
      console.warn("[batch] folder dialog failed", e);
      toast("warning", "fileSelectionFailed");
      return;
    }
    const dir = Array.isArray(folder) ? folder[0] : folder;
    if (!dir) return;
    toast("info", recursive ? "deepScanning" : "scanning");
    try {
      const paths = await scanPaths(dir, recursive);
      if (paths.length === 0) toast("info", recursive ? "noneInTree" : "noneInFolder");
      else addPaths(paths);
    } catch (e) {
      console.warn("[batch] folder scan failed", errorText(e));
      toast("warning", recursive ? "recursiveScanFailed" : "scanFailed");
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [addPaths]);

  const addDropped = useCallback(async (paths: readonly string[]) => {
    try {
      const found = await collectDroppedDrawings(paths, {
        classify: classifyDroppedPaths,
        scanFolder: (dir) => scanPaths(dir, true),
      });
      if (found.unsupported > 0 || found.failedFolders > 0) {
        addPaths(found.drawings, true);
        toast("warning", "dropIgnored", { unsupported: found.unsupported, failed: found.failedFolders });
      } else if (found.drawings.length === 0) {
        toast("info", "dropNothing");
      } else {
        addPaths(found.drawings);
      }
    } catch (e) {
      console.warn("[batch] a drop could not be imported", e);
      toast("warning", "dropFailed");
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [addPaths]);

  const removeSelected = useCallback(() => {
    let removed = 0;
    update((entries) => {
      const kept = entries.filter((e) => !e.selected);
      removed = entries.length - kept.length;
      return kept;
    });
    if (removed > 0) toast("success", "removedSelected", { count: removed });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const handleRemoveFile = useCallback((id: string, name: string) => {
    update((entries) => entries.filter((e) => e.id !== id));
    toast("info", "removed", { name });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const browserPicked = useCallback((recursive: boolean) => toast("warning", recursive ? "recursiveDesktopNeeded" : "desktopNeeded"), []);

  return { addPaths, addFiles, addFolder, addDropped, removeSelected, handleRemoveFile, browserPicked } as BatchQueueActions;
}

