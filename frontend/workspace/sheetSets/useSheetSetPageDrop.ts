// Files dropped on the sheet-set page: drawings first, then sheet sets, then archives (which
// share one extraction folder), and one notice for what was left out.
import { useEffect, useRef } from "react";

import { localeFromShortCode } from "../../frame/messages/locale";
import { classifyDroppedPaths } from "../outputFolders/outputFolders";
import { catalogueText } from "./catalogueText";
import { classifySheetSetDrop } from "./sheetSetDrop";
import type { SheetSetPublishValue } from "./SheetSetPublishPage";
import { useNativeFileDrop } from "./useNativeFileDrop";

type DropHost = Pick<SheetSetPublishValue, "lang" | "triggerToast" | "handleAddDwgPaths" | "handleAddLocalDstPaths" | "handleImportSheetSetArchivePaths">;

export function useSheetSetPageDrop(v: DropHost, enabled: boolean): boolean {
  const latest = useRef(v);
  latest.current = v;
  const generation = useRef(0);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  useEffect(() => {
    generation.current += 1;
  }, [enabled]);

  return useNativeFileDrop(enabled, (paths) => {
    const mine = generation.current;
    const current = () => mounted.current && mine === generation.current;
    void (async () => {
      const s = latest.current;
      const t = (key: string, values?: Record<string, number>) => catalogueText(s.lang, key, values);
      try {
        const infos = await classifyDroppedPaths(paths);
        if (!current()) return;
        const drop = classifySheetSetDrop(infos, localeFromShortCode(s.lang));
        if (drop.dwgFiles.length > 0) await latest.current.handleAddDwgPaths(drop.dwgFiles);
        if (!current()) return;
        if (drop.dstFiles.length > 0) await latest.current.handleAddLocalDstPaths(drop.dstFiles);
        if (!current()) return;
        if (drop.zipFiles.length > 0) await latest.current.handleImportSheetSetArchivePaths(drop.zipFiles);
        if (!current()) return;
        const ignored = drop.unsupported.length + Math.max(0, paths.length - infos.length);
        const importable = drop.dwgFiles.length + drop.dstFiles.length + drop.zipFiles.length;
        if (ignored > 0) latest.current.triggerToast("warning", t("sheetsetDwg.ignoredUnsupported", { count: ignored }));
        else if (importable === 0) latest.current.triggerToast("info", t("sheetsetDwg.noImports"));
      } catch (e) {
        console.error("[SheetSetPublish] native drop import failed:", e);
        if (current()) latest.current.triggerToast("warning", t("sheetsetUi.dropFailed"));
      }
    })();
  });
}
