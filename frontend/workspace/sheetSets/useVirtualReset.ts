// The reset of a virtual sheet set to its first-import structure: the confirmation target,
// the guarded request, and the card rebuilt only from a newer revision of the same document.
import { useCallback, useEffect, useRef, useState } from "react";

import { PlotHttpError } from "../../plot/http";
import { normalizePathKey, type SheetSetCard } from "./cardModel";
import { virtualCardFromDocument } from "./cardsFromReplies";
import { catalogueText } from "./catalogueText";
import { resetVirtualSheetSet } from "./sheetSetRequests";
import type { SheetSetPublishValue } from "./SheetSetPublishPage";

export interface ResetTarget {
  setId: string;
  name: string;
  dwgPath: string;
  documentId: string;
  expectedRevision: number;
}

type ResetHost = Pick<
  SheetSetPublishValue,
  | "lang" | "sheetSets" | "setSheetSets" | "triggerToast" | "isPrintOperationActive" | "currentClientId"
  | "activeSheetSetIdForDrawer" | "setActiveSheetSetIdForDrawer" | "activeSheetSetIdForProperties"
  | "setActiveSheetSetIdForProperties" | "setActiveSheetSetPropertyTarget"
>;

/** The card still matches the target: same id and document, same revision and path key. */
export function matchesResetTarget(card: SheetSetCard, target: ResetTarget): boolean {
  return (
    card.id === target.setId &&
    card.type === "virtual_dwg" &&
    card.virtualDocument?.documentId === target.documentId &&
    card.virtualDocument?.revision === target.expectedRevision &&
    normalizePathKey(card.dwgPath ?? "") === normalizePathKey(target.dwgPath)
  );
}

export function useVirtualReset(v: ResetHost, cadConnected: boolean, onClosed?: (setId: string) => void) {
  const [target, setTarget] = useState<ResetTarget | null>(null);
  const [resettingId, setResettingId] = useState<string | null>(null);
  const latest = useRef({ v, cadConnected, onClosed });
  latest.current = { v, cadConnected, onClosed };
  const running = useRef<AbortController | null>(null);

  useEffect(() => () => running.current?.abort(), []);

  const ask = useCallback((card: SheetSetCard) => {
    const doc = card.virtualDocument;
    if (!doc) return;
    setTarget({ setId: card.id, name: card.name, dwgPath: card.dwgPath ?? doc.dwgPath, documentId: doc.documentId, expectedRevision: doc.revision });
  }, []);

  const cancel = useCallback(() => {
    if (!running.current) setTarget(null);
  }, []);

  const confirm = useCallback(async () => {
    const { v: s, cadConnected: connected } = latest.current;
    const t = (key: string) => catalogueText(s.lang, key);
    if (!target || running.current || s.isPrintOperationActive) return;
    if (!connected) {
      s.triggerToast("warning", t("sheetsetUi.resetNeedsCad"));
      return;
    }
    const card = s.sheetSets.find((c) => matchesResetTarget(c, target));
    if (!card || card.loading) {
      setTarget(null);
      s.triggerToast("warning", t("sheetsetUi.resetConflict"));
      return;
    }
    const controller = new AbortController();
    running.current = controller;
    setResettingId(target.setId);
    s.setSheetSets((cards) => cards.map((c) => (c.id === target.setId ? { ...c, loading: true } : c)));
    try {
      const reply = await resetVirtualSheetSet(
        s.currentClientId,
        { dwgPath: target.dwgPath, documentId: target.documentId, expectedRevision: target.expectedRevision },
        controller.signal,
      );
      if (controller.signal.aborted) return;
      const now = latest.current.v;
      const match = now.sheetSets.find((c) => matchesResetTarget(c, target));
      if (!match) {
        now.triggerToast("warning", t("sheetsetUi.resetConflict"));
        return;
      }
      const doc = reply?.document;
      const newer =
        doc?.documentId === target.documentId &&
        normalizePathKey(doc.dwgPath ?? "") === normalizePathKey(target.dwgPath) &&
        typeof doc.revision === "number" &&
        doc.revision > target.expectedRevision;
      if (newer) {
        now.setSheetSets((cards) =>
          cards.map((c) =>
            matchesResetTarget(c, target)
              ? { ...virtualCardFromDocument(reply, undefined, c.lastOpenedAt), isOpen: c.isOpen, loading: true }
              : c,
          ),
        );
      }
      if (now.activeSheetSetIdForDrawer === target.setId) now.setActiveSheetSetIdForDrawer(null);
      if (now.activeSheetSetIdForProperties === target.setId) {
        now.setActiveSheetSetIdForProperties(null);
        now.setActiveSheetSetPropertyTarget(null);
      }
      latest.current.onClosed?.(target.setId);
      const skipped = (reply?.namingResults ?? []).some((r) => r?.status === "skipped");
      now.triggerToast(skipped ? "warning" : "success", t(skipped ? "sheetsetUi.resetWithNamingIssues" : "sheetsetUi.resetSuccess"));
    } catch (e) {
      if (controller.signal.aborted) return;
      const conflict = e instanceof PlotHttpError && e.status === 409;
      latest.current.v.triggerToast("warning", t(conflict ? "sheetsetUi.resetConflict" : "sheetsetUi.resetFailed"));
    } finally {
      if (running.current === controller) running.current = null;
      if (!controller.signal.aborted) {
        latest.current.v.setSheetSets((cards) => cards.map((c) => (c.id === target.setId ? { ...c, loading: false } : c)));
        setResettingId(null);
        setTarget(null);
      }
    }
  }, [target]);

  return { target, resettingId, ask, cancel, confirm };
}
