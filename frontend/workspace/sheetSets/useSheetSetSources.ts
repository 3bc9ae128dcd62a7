// The main window's sheet-set sources: DST, archive and drawing imports with their guards,
// the recent-files list, the refresh of drawing cards when the CAD client or the Plot
// instance changes, and the removal of cards. Results of a request are applied only while
// the window, the client, the Plot instance and the request are still the ones it began with.
import { useCallback, useEffect, useMemo, useRef } from "react";

import { ensurePlotOrigin } from "../../plot/origin";
import { usePlotRuntimeStore } from "../../plot/runtimeStore";
import type { SheetSetFieldRecord, SheetSetsSliceInput } from "../mainWindow/slices/sheetSetsSlice";
import {
  dstCardFromSnapshot,
  dwgCardFromLayouts,
  dwgCardId,
  dwgErrorKey,
  fileNameOf,
  isDwgOrVirtual,
  keepPreviousDwgCard,
  normalizePathKey,
  type DrawingLayoutsEntry,
  type RecentSheetSetFile,
  type SheetSetCard,
} from "./cardModel";
import { catalogueText } from "./catalogueText";
import { pickArchiveFiles, pickDwgFiles, pickFolder, pickSheetSetFiles } from "./nativeFileDialog";
import { mergeRecentFiles } from "./recentFiles";
import { getDstHistory, getDwgHistory, importSheetSetArchive, loadDrawingLayouts, readSheetSet } from "./sheetSetRequests";
import { sheetSetText } from "./texts";

/** What the sources read and change of the main window's sheet-set fields. */
export type SheetSetSourcesInput = SheetSetsSliceInput &
  Pick<
    SheetSetFieldRecord,
    | "sheetSets" | "setSheetSets" | "setRecentSheetSetFiles" | "setRecentSheetSetFilesLoading" | "setDstImporting"
    | "activeSheetSetIdForDrawer" | "setActiveSheetSetIdForDrawer" | "activeSheetSetIdForProperties"
    | "setActiveSheetSetIdForProperties" | "activeSheetSetPropertyTarget" | "setActiveSheetSetPropertyTarget"
    | "activeSetActionsId" | "setActiveSetActionsId" | "setShowImportDropdown"
  >;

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

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));
const isDwgPath = (p: string) => p.trim().toLowerCase().endsWith(".dwg");

/** The error key of a failed layouts request. */
export function layoutsFailureKey(error: unknown): "sheetsetDwg.pluginUpgrade" | "sheetsetDwg.importFailed" {
  return errorText(error).includes("drawing_layouts_unsupported") ? "sheetsetDwg.pluginUpgrade" : "sheetsetDwg.importFailed";
}

/** Puts cards at the front, replacing those with the same DST path key. */
export function withDstCardsFirst(cards: readonly SheetSetCard[], added: readonly SheetSetCard[]): SheetSetCard[] {
  const keys = new Set(added.map((c) => normalizePathKey(c.dstPath ?? "")));
  return [...added, ...cards.filter((c) => c.type !== "local_dst" || !keys.has(normalizePathKey(c.dstPath ?? "")))];
}

/** Replaces cards in place by id; new ones go to the end. */
export function withDwgCardsMerged(cards: readonly SheetSetCard[], updated: readonly SheetSetCard[]): SheetSetCard[] {
  const byId = new Map(updated.map((c) => [c.id, c]));
  const out = cards.map((c) => {
    const next = byId.get(c.id);
    if (next) byId.delete(c.id);
    return next ?? c;
  });
  return [...out, ...byId.values()];
}

export function useSheetSetSources(input: SheetSetSourcesInput): SheetSetSources {
  const latest = useRef(input);
  latest.current = input;
  const instanceId = usePlotRuntimeStore((s) => s.runtime?.instanceId ?? "");
  const instanceRef = useRef(instanceId);
  instanceRef.current = instanceId;

  // Raised when the window's state is torn down: every pending result is dropped.
  const mounted = useRef(0);
  const dwgImport = useRef<AbortController | null>(null);
  const refreshGeneration = useRef(0);
  const recentGeneration = useRef(0);
  const removedCards = useRef(new Set<string>());
  // The card list as the last applied change left it, for reads between renders.
  const cardsNow = useRef(input.sheetSets);
  cardsNow.current = input.sheetSets;

  const setCards = useCallback((change: (cards: SheetSetCard[]) => SheetSetCard[]) => {
    latest.current.setSheetSets((cards) => {
      const next = change(cards);
      cardsNow.current = next;
      return next;
    });
  }, []);

  useEffect(() => {
    const life = mounted.current;
    return () => {
      if (mounted.current === life) mounted.current += 1;
      dwgImport.current?.abort();
      dwgImport.current = null;
    };
  }, []);

  const t = (key: string, values?: Record<string, string | number>) => catalogueText(latest.current.lang, key, values);
  const own = (key: Parameters<typeof sheetSetText>[0], values?: Record<string, string | number>) => sheetSetText(key, latest.current.lang, values);
  const toast = (type: string, message: string) => latest.current.triggerToast(type, message);

  const handleRefreshRecentSheetSetFiles = useCallback(async () => {
    const generation = ++recentGeneration.current;
    const life = mounted.current;
    const current = () => generation === recentGeneration.current && life === mounted.current;
    latest.current.setRecentSheetSetFilesLoading(true);
    try {
      await ensurePlotOrigin();
      const [dst, dwg] = await Promise.all([getDstHistory(), getDwgHistory()]);
      if (current()) latest.current.setRecentSheetSetFiles(mergeRecentFiles(dst, dwg));
    } finally {
      if (current()) latest.current.setRecentSheetSetFilesLoading(false);
    }
  }, []);

  const reloadRecentQuietly = useCallback(() => {
    handleRefreshRecentSheetSetFiles().catch((e) => console.warn("[SheetSet] recent files refresh failed", e));
  }, [handleRefreshRecentSheetSetFiles]);

  const importDstFile = useCallback(
    async (path: string, remember = true) => {
      const life = mounted.current;
      const alive = () => life === mounted.current;
      const name = fileNameOf(path);
      const s = latest.current;
      s.setDstImporting({ active: true, progress: 15, name, phase: own("readingDst"), totalItems: 1 });
      try {
        await ensurePlotOrigin();
        const snapshot = await readSheetSet(path, remember);
        if (!alive()) return;
        const card = dstCardFromSnapshot({ ...snapshot, dstPath: snapshot.dstPath || path });
        latest.current.setDstImporting({ active: true, progress: 80, name, phase: own("resolvingReferences"), totalItems: Math.max(1, card.sheetCount) });
        setCards((cards) => withDstCardsFirst(cards, [card]));
        toast("success", own("dstLoaded", { count: card.sheetCount }));
        if (remember) reloadRecentQuietly();
      } catch (e) {
        if (!alive()) return;
        toast("warning", own("dstFailed", { error: errorText(e) }));
        throw e;
      } finally {
        if (alive()) latest.current.setDstImporting(null);
      }
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [reloadRecentQuietly, setCards],
  );

  const importDwgLayouts = useCallback(
    async (source: "files" | "active", paths: readonly string[] = [], remember = true) => {
      const s = latest.current;
      const client = s.selectedClient;
      if (!s.currentClientId || !client?.connected) {
        toast("warning", t("sheetsetDwg.noCad"));
        return;
      }
      if (dwgImport.current) {
        toast("info", t("sheetsetDwg.busy"));
        return;
      }
      const wanted = source === "files" ? dedupeByPathKey(paths.filter(isDwgPath)) : [];
      if (source === "files" && wanted.length === 0) return;

      const controller = new AbortController();
      dwgImport.current = controller;
      refreshGeneration.current += 1;
      const life = mounted.current;
      const clientId = s.currentClientId;
      const instance = instanceRef.current;
      const valid = () =>
        !controller.signal.aborted &&
        life === mounted.current &&
        latest.current.currentClientId === clientId &&
        instanceRef.current === instance &&
        Boolean(latest.current.selectedClient?.connected);

      const ids = wanted.map(dwgCardId);
      const startedRemoved = new Set(removedCards.current);
      for (const id of ids) {
        removedCards.current.delete(id);
        startedRemoved.delete(id);
      }
      if (s.activeSheetSetIdForDrawer && ids.includes(s.activeSheetSetIdForDrawer)) s.setActiveSheetSetIdForDrawer(null);
      const idSet = new Set(ids);
      s.setDstImporting({
        active: true,
        progress: 20,
        name: source === "active" ? t("sheetsetDwg.importActive") : fileNameOf(wanted[0] ?? ""),
        phase: t("sheetsetDwg.loading"),
        totalItems: Math.max(1, wanted.length),
      });
      setCards((cards) => cards.map((c) => (idSet.has(c.id) && isDwgOrVirtual(c) ? { ...c, loading: true } : c)));
      let touched = new Set(ids);
      try {
        await ensurePlotOrigin();
        const reply = await loadDrawingLayouts(clientId, { source, paths: wanted, remember, signal: controller.signal });
        if (!valid()) return;
        const now = new Date().toISOString();
        const drawings = reply.drawings ?? [];
        const readable = drawings.filter((d) => d.hasFilePath !== false && typeof d.dwgPath === "string" && d.dwgPath.trim() !== "");
        const before = new Map(cardsNow.current.map((c) => [c.id, c]));
        const updated: SheetSetCard[] = [];
        for (const entry of readable) {
          const id = dwgCardId(entry.dwgPath!);
          // Removed while this import ran: stays removed.
          if (removedCards.current.has(id) && !startedRemoved.has(id)) continue;
          if (removedCards.current.has(id)) removedCards.current.delete(id);
          const previous = keepPreviousDwgCard(before.get(id));
          const lastOpenedAt = remember ? now : previous?.lastOpenedAt ?? before.get(id)?.lastOpenedAt;
          updated.push(dwgCardFromLayouts(entry, previous, lastOpenedAt, dwgErrorKey(entry.error)));
        }
        touched = new Set([...ids, ...updated.map((c) => c.id)]);
        setCards((cards) => withDwgCardsMerged(cards, updated));
        const unsaved = drawings.find((d) => d.hasFilePath === false);
        const failed = readable.filter((d) => d.error);
        if (unsaved) toast("warning", t(dwgErrorKey(unsaved.error) ?? "sheetsetDwg.saveFirst"));
        else if (failed.length > 0) toast("warning", t("sheetsetDwg.partialFailure", { count: failed.length }));
        else if (updated.length > 0) toast("success", t("sheetsetDwg.imported", { count: updated.length }));
        if (remember) reloadRecentQuietly();
      } catch (e) {
        if (!valid()) return;
        const key = layoutsFailureKey(e);
        setCards((cards) =>
          cards.map((c) => (idSet.has(c.id) ? { ...c, checked: false, loading: false, error: errorText(e), errorKey: key } : c)),
        );
        toast("warning", t(key));
      } finally {
        if (dwgImport.current === controller) {
          dwgImport.current = null;
          if (life === mounted.current) latest.current.setDstImporting(null);
        }
        if (valid()) setCards((cards) => cards.map((c) => (touched.has(c.id) && c.loading ? { ...c, loading: false } : c)));
      }
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [reloadRecentQuietly, setCards],
  );

  const importArchives = useCallback(
    async (archives: readonly string[]) => {
      if (archives.length === 0) return;
      const life = mounted.current;
      const alive = () => life === mounted.current;
      const folder = await pickFolder(t("sheetsetArchive.selectDestination"));
      if (folder.status === "cancelled") return;
      if (folder.status !== "selected" || folder.paths.length !== 1) {
        toast("warning", t(folder.status === "unavailable" ? "sheetsetArchive.pickerUnavailable" : "sheetsetArchive.destinationFailed"));
        return;
      }
      const destination = folder.paths[0]!;
      let imported = 0;
      let failures = 0;
      let extractRoot = "";
      try {
        await ensurePlotOrigin();
        for (const archive of archives) {
          if (!alive()) return;
          const name = fileNameOf(archive);
          latest.current.setDstImporting({ active: true, progress: 20, name, phase: t("sheetsetArchive.validating"), totalItems: 1 });
          try {
            const reply = await importSheetSetArchive(archive, destination);
            if (!alive()) return;
            const snapshots = Array.isArray(reply?.snapshots) ? reply.snapshots : [];
            latest.current.setDstImporting({
              active: true,
              progress: 82,
              name,
              phase: t("sheetsetArchive.readingDst"),
              totalItems: Math.max(1, snapshots.length),
            });
            const cards = snapshots.map((snap) => dstCardFromSnapshot(snap));
            setCards((list) => withDstCardsFirst(list, cards));
            imported += cards.length;
            if (reply?.extractRootPath) extractRoot = reply.extractRootPath;
          } catch (e) {
            console.warn("[SheetSetArchive] import failed", archive, e);
            failures += 1;
          }
        }
      } finally {
        if (alive()) {
          latest.current.setDstImporting(null);
          reloadRecentQuietly();
        }
      }
      if (!alive()) return;
      if (imported > 0) toast("success", t("sheetsetArchive.imported", { count: imported, directory: extractRoot || destination }));
      if (failures > 0) toast("warning", own("archiveFailures", { count: failures }));
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [reloadRecentQuietly, setCards],
  );

  // Drawing cards follow the selected client, its connection and the running Plot instance.
  const connected = Boolean(input.selectedClient?.connected);
  useEffect(() => {
    const generation = ++refreshGeneration.current;
    const controller = new AbortController();
    const life = mounted.current;
    const clientId = latest.current.currentClientId;
    const valid = () =>
      !controller.signal.aborted &&
      generation === refreshGeneration.current &&
      life === mounted.current &&
      latest.current.currentClientId === clientId &&
      instanceRef.current === instanceId;
    const targets = cardsNow.current.filter((c) => isDwgOrVirtual(c) && (c.dwgPath ?? "").trim() !== "");
    if (targets.length === 0) return () => controller.abort();
    const ids = new Set(targets.map((c) => c.id));
    if (!connected || !clientId) {
      const key = "sheetsetDwg.noCad";
      setCards((cards) =>
        cards.map((c) => (ids.has(c.id) ? { ...c, checked: false, loading: false, error: sheetSetText("cadDisconnected", latest.current.lang), errorKey: key } : c)),
      );
      return () => controller.abort();
    }
    setCards((cards) => cards.map((c) => (ids.has(c.id) ? { ...c, loading: true } : c)));
    void (async () => {
      try {
        await ensurePlotOrigin();
        const reply = await loadDrawingLayouts(clientId, { source: "files", paths: targets.map((c) => c.dwgPath!), remember: false, signal: controller.signal });
        if (!valid()) return;
        const before = new Map(cardsNow.current.map((c) => [c.id, c]));
        const updated = (reply.drawings ?? [])
          .filter((d: DrawingLayoutsEntry) => d.hasFilePath !== false && typeof d.dwgPath === "string" && d.dwgPath.trim() !== "")
          .map((entry) => {
            const id = dwgCardId(entry.dwgPath!);
            const old = before.get(id);
            return old ? dwgCardFromLayouts(entry, keepPreviousDwgCard(old), old.lastOpenedAt, dwgErrorKey(entry.error)) : null;
          })
          .filter((c): c is SheetSetCard => c !== null);
        const byId = new Map(updated.map((c) => [c.id, c]));
        setCards((cards) => cards.map((c) => byId.get(c.id) ?? c));
      } catch (e) {
        if (!valid()) return;
        console.warn("[SheetSet] imported DWG refresh failed", e);
        const key = layoutsFailureKey(e);
        setCards((cards) => cards.map((c) => (ids.has(c.id) ? { ...c, checked: false, error: errorText(e), errorKey: key } : c)));
      } finally {
        if (valid()) setCards((cards) => cards.map((c) => (ids.has(c.id) && c.loading ? { ...c, loading: false } : c)));
      }
    })();
    return () => controller.abort();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [input.currentClientId, connected, instanceId]);

  // The recent files are reloaded each time the sheet-set tab becomes active; leaving it
  // closes the drawer, the properties and the menus.
  const onSheetSetTab = input.activeTab === "sheetset";
  useEffect(() => {
    if (onSheetSetTab) {
      handleRefreshRecentSheetSetFiles().catch((e) => console.warn("[SheetSet] recent files could not be loaded", e));
      return;
    }
    const s = latest.current;
    s.setActiveSheetSetIdForDrawer(null);
    s.setActiveSheetSetIdForProperties(null);
    s.setActiveSheetSetPropertyTarget(null);
    s.setActiveSetActionsId(null);
    s.setShowImportDropdown(false);
  }, [onSheetSetTab, handleRefreshRecentSheetSetFiles]);

  return useMemo<SheetSetSources>(() => {
    const removeSheetSetCard = (cardId: string) => {
      const s = latest.current;
      const card = cardsNow.current.find((c) => c.id === cardId);
      setCards((cards) => cards.filter((c) => c.id !== cardId));
      if (s.activeSheetSetIdForDrawer === cardId) s.setActiveSheetSetIdForDrawer(null);
      if (s.activeSheetSetIdForProperties === cardId) s.setActiveSheetSetIdForProperties(null);
      if (s.activeSheetSetPropertyTarget?.setId === cardId) s.setActiveSheetSetPropertyTarget(null);
      if (s.activeSetActionsId === cardId) s.setActiveSetActionsId(null);
      if (card && isDwgOrVirtual(card)) removedCards.current.add(cardId);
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
        const card = cardsNow.current.find((c) => c.id === cardId);
        if (!card) return;
        if (isDwgOrVirtual(card)) await importDwgLayouts("files", [card.dwgPath ?? ""], false);
        else if (card.dstPath) await importDstFile(card.dstPath, false).catch(() => {});
      },
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [handleRefreshRecentSheetSetFiles, importDstFile, importDwgLayouts, importArchives, setCards]);
}

function dedupeByPathKey(paths: readonly string[]): string[] {
  const seen = new Set<string>();
  return paths.filter((p) => {
    const key = normalizePathKey(p);
    if (!key || seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}
