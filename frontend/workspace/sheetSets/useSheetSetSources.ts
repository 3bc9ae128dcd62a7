// The main window's sheet-set sources: DST, archive and drawing imports with their guards,
// the recent-files list, the refresh of drawing cards when the CAD client or the Plot
// instance changes, and the removal of cards. Results of a request are applied only while
// the window, the client, the Plot instance and the request are still the ones it began with:
// reads are keyed queries that a newer read of the same key cancels, and the imports, which
// write the service's history, capture the CAD scope. Each source lives in `sources/`.
import { useEffect, useMemo } from "react";

import { isDwgOrVirtual, type RecentSheetSetFile } from "./cardModel";
import { pickArchiveFiles, pickDwgFiles, pickSheetSetFiles } from "./nativeFileDialog";
import { useSourceHost, type SheetSetSourcesInput } from "./sources/sourceHost";
import { useArchiveImport } from "./sources/useArchiveImport";
import { useDrawingCardRefresh } from "./sources/useDrawingCardRefresh";
import { useDstImport } from "./sources/useDstImport";
import { useDwgImport } from "./sources/useDwgImport";
import { useRecentSheetSetFiles } from "./sources/useRecentSheetSetFiles";

export type { SheetSetSourcesInput } from "./sources/sourceHost";

export interface SheetSetSources {
  removeSheetSetCard(cardId: string): void;
  handleRefreshRecentSheetSetFiles(): Promise<void>;
  handleAddLocalDst(): Promise<void>;
  handleAddLocalDstPaths(paths: string[]): Promise<void>;
  handleAddCurrentDwg(): Promise<void>;
  handleAddDwgPaths(paths: string[]): Promise<void>;
  handleAddDwgFiles(): Promise<void>;
  handleImportSheetSetArchive(): Promise<void>;
  handleImportSheetSetArchivePaths(paths: string[]): Promise<void>;
  handleImportRecentSheetSetFile(recent: RecentSheetSetFile): Promise<void>;
  handleReloadSheetSet(cardId: string): Promise<void>;
}

export function useSheetSetSources(input: SheetSetSourcesInput): SheetSetSources {
  const host = useSourceHost(input);
  const { handleRefreshRecentSheetSetFiles, reloadRecentQuietly } = useRecentSheetSetFiles(host);
  const importDstFile = useDstImport(host, reloadRecentQuietly);
  const { importDwgLayouts, noteRemoved } = useDwgImport(host, reloadRecentQuietly);
  const importArchives = useArchiveImport(host, reloadRecentQuietly);
  useDrawingCardRefresh(host, input.currentClientId, Boolean(input.selectedClient?.connected));

  // The recent files are reloaded each time the sheet-set tab becomes active; leaving it
  // closes the drawer, the properties and the menus.
  const onSheetSetTab = input.activeTab === "sheetset";
  useEffect(() => {
    if (onSheetSetTab) {
      handleRefreshRecentSheetSetFiles().catch((e) => console.warn("[SheetSet] recent files could not be loaded", e));
      return;
    }
    const s = host.latest.current;
    s.setActiveSheetSetIdForDrawer(null);
    s.setActiveSheetSetIdForProperties(null);
    s.setActiveSheetSetPropertyTarget(null);
    s.setActiveSetActionsId(null);
    s.setShowImportDropdown(false);
  }, [host, onSheetSetTab, handleRefreshRecentSheetSetFiles]);

  return useMemo<SheetSetSources>(() => {
    const { latest, t, own, toast, setCards } = host;
    const removeSheetSetCard = (cardId: string) => {
      const s = latest.current;
      const card = host.cards.current.find((c) => c.id === cardId);
      setCards((cards) => cards.filter((c) => c.id !== cardId));
      if (s.activeSheetSetIdForDrawer === cardId) s.setActiveSheetSetIdForDrawer(null);
      if (s.activeSheetSetIdForProperties === cardId) s.setActiveSheetSetIdForProperties(null);
      if (s.activeSheetSetPropertyTarget?.setId === cardId) s.setActiveSheetSetPropertyTarget(null);
      if (s.activeSetActionsId === cardId) s.setActiveSetActionsId(null);
      if (card && isDwgOrVirtual(card)) noteRemoved(cardId);
      toast("info", own("removed"));
    };
    const importDsts = async (paths: readonly string[]) => {
      for (const path of paths) await importDstFile(path).catch(() => {});
    };
    return {
      removeSheetSetCard,
      handleRefreshRecentSheetSetFiles,
      handleAddLocalDst: async () => {
        const picked = await pickSheetSetFiles(own("dstPickerTitle"));
        if (picked.status === "unavailable") toast("warning", own("dstPickerUnavailable"));
        else if (picked.status === "error") toast("warning", own("dstPickerFailed"));
        else if (picked.status === "selected") await importDsts(picked.paths);
      },
      handleAddLocalDstPaths: (paths) => importDsts(paths),
      handleAddCurrentDwg: () => importDwgLayouts("active"),
      handleAddDwgPaths: (paths) => importDwgLayouts("files", paths),
      handleAddDwgFiles: async () => {
        const s = latest.current;
        if (!s.currentClientId || !s.selectedClient?.connected) {
          toast("warning", t("sheetsetDwg.noCad"));
          return;
        }
        const picked = await pickDwgFiles(own("dwgPickerTitle"));
        if (picked.status === "unavailable") toast("warning", t("sheetsetDwg.pickerUnavailable"));
        else if (picked.status === "error") toast("warning", t("sheetsetDwg.pickerFailed"));
        else if (picked.status === "selected") await importDwgLayouts("files", picked.paths);
      },
      handleImportSheetSetArchive: async () => {
        const picked = await pickArchiveFiles(t("sheetsetArchive.selectArchive"));
        if (picked.status === "cancelled") return;
        if (picked.status !== "selected") {
          toast("warning", t(picked.status === "unavailable" ? "sheetsetArchive.pickerUnavailable" : "sheetsetArchive.pickerFailed"));
          return;
        }
        await importArchives(picked.paths);
      },
      handleImportSheetSetArchivePaths: (paths) => importArchives(paths),
      handleImportRecentSheetSetFile: async (recent) => {
        if (recent.kind === "dwg") await importDwgLayouts("files", [recent.path], true);
        else await importDstFile(recent.path);
      },
      handleReloadSheetSet: async (cardId) => {
        const card = host.cards.current.find((c) => c.id === cardId);
        if (!card) return;
        if (isDwgOrVirtual(card)) await importDwgLayouts("files", [card.dwgPath ?? ""], false);
        else if (card.dstPath) await importDstFile(card.dstPath, false).catch(() => {});
      },
    };
  }, [host, handleRefreshRecentSheetSetFiles, importDstFile, importDwgLayouts, noteRemoved, importArchives]);
}
