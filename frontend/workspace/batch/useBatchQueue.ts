// The queue operations of the multi-drawing page: files through the desktop dialog, folder
// scans by the Plot service, drops on the window, and removal.
import { useCallback, useState, type Dispatch, type RefObject, type SetStateAction } from "react";

import { openDialog } from "../../frame/bridge/bridge";
import { errorText } from "../../frame/lib/errorText";
import { scanFolderForDwgs } from "../../plot/requests";
import { classifyDroppedPaths } from "../outputFolders/outputFolders";
import { appendToQueue, type QueueEntry } from "./batchQueue";
import { collectDroppedDrawings } from "./droppedDrawings";
import { useLatest } from "../mainWindow/useLatest";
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

/** The queue's helpers for one page's life; they read the newest committed input. */
function queueTools(latest: RefObject<BatchQueueInput>) {
  // The queue as these helpers last left it, so that two operations before a render both
  // count; a render that brings another queue starts from that one.
  let rendered = latest.current.multiFiles;
  let queue = rendered;
  const update = (change: (entries: QueueEntry[]) => QueueEntry[]) => {
    if (latest.current.multiFiles !== rendered) {
      rendered = latest.current.multiFiles;
      queue = rendered;
    }
    queue = change(queue);
    latest.current.setMultiFiles(queue);
  };
  const text = (key: BatchTextName, values?: Record<string, string | number>) => batchText(key, latest.current.lang, values);
  const toast = (type: string, key: BatchTextName, values?: Record<string, string | number>) => latest.current.triggerToast(type, text(key, values));
  return { update, text, toast };
}

export function useBatchQueue(input: BatchQueueInput): BatchQueueActions {
  const latest = useLatest(input);
  const [{ update, text, toast }] = useState(() => queueTools(latest));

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
  }, [latest, update, toast]);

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
  }, [addPaths, text, toast]);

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
  }, [addPaths, text, toast]);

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
  }, [addPaths, toast]);

  const removeSelected = useCallback(() => {
    let removed = 0;
    update((entries) => {
      const kept = entries.filter((e) => !e.selected);
      removed = entries.length - kept.length;
      return kept;
    });
    if (removed > 0) toast("success", "removedSelected", { count: removed });
  }, [update, toast]);

  const handleRemoveFile = useCallback((id: string, name: string) => {
    update((entries) => entries.filter((e) => e.id !== id));
    toast("info", "removed", { name });
  }, [update, toast]);

  const browserPicked = useCallback((recursive: boolean) => toast("warning", recursive ? "recursiveDesktopNeeded" : "desktopNeeded"), [toast]);

  return { addPaths, addFiles, addFolder, addDropped, removeSelected, handleRemoveFile, browserPicked } as BatchQueueActions;
}

