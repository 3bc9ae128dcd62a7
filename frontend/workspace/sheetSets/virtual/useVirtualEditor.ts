// The editor's state: the draft with its undo history, the views and selections, and the
// requests to the Plot service (save, reload after a conflict, name generation).
import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { useAppUIStore } from "../../../frame/appearance/appUIStore";
import { useTranslation } from "../../../frame/messages/translate";
import { hasRuntimeOnlyTokens } from "../../../naming";
import { PlotHttpError } from "../../../plot/http";
import { usePlotRuntimeStore } from "../../../plot/runtimeStore";
import { namingClientSegment, virtualSheetSetService } from "../../../plot/virtualSheetSets";
import {
  canRedo,
  canUndo,
  commitTextEdit,
  editedEntry,
  pushHistory,
  redo,
  replacePresent,
  startHistory,
  undo,
  type HistoryEntry,
  type VirtualEditorHistory,
} from "./editorHistory";
import { expressionError } from "./namingTools";
import {
  adoptTopLevelNames,
  hasInvalidNames,
  nodeExists,
  ROOT_ID,
  toVirtualRequest,
  virtualPathKey,
  withDefaultExpression,
  type VirtualNamingResult,
  type VirtualSheetSet,
  type VirtualSheetSetDocument,
} from "./virtualDocument";

export type EditorView = "result" | "initial";
export type EditorTab = "properties" | "naming";
type Busy = null | "saving" | "reloading" | "generating";

export interface VirtualEditorProps {
  document: VirtualSheetSetDocument;
  initialStructure?: VirtualSheetSetDocument | null;
  initialNamingResults?: VirtualNamingResult[];
  readOnly?: boolean;
  onClose(): void;
  onSaved(saved: VirtualSheetSet): void;
}

interface Draft {
  history: VirtualEditorHistory;
  /** The present when the focused field was entered; its edits make one record on leaving. */
  base: HistoryEntry | null;
}

export interface NamingToolFields {
  variable: string;
  transform: string;
  blockName: string;
  attributeTag: string;
  blockTransform: string;
  advancedOpen: boolean;
  successOpen: boolean;
}

const is409 = (e: unknown) => e instanceof PlotHttpError && e.status === 409;

function connectedClient(): { id: string; connected: boolean } {
  const runtime = usePlotRuntimeStore.getState();
  const id = useAppUIStore.getState().clientId || runtime.selectedClientId || "";
  return { id, connected: !!id && runtime.clients.some((c) => c.clientId === id && c.connected) };
}

export function useVirtualEditor(props: VirtualEditorProps) {
  const { t, locale } = useTranslation();
  const readOnly = props.readOnly ?? false;
  const [draft, setDraft] = useState<Draft>(() => ({
    history: startHistory({ document: withDefaultExpression(props.document), namingResults: props.initialNamingResults ?? [], diagnosticsStale: false }),
    base: null,
  }));
  const [initial, setInitial] = useState<VirtualSheetSetDocument | null>(props.initialStructure ?? null);
  const [view, setViewState] = useState<EditorView>("result");
  const [tab, setTab] = useState<EditorTab>("properties");
  const [selected, setSelected] = useState<Record<EditorView, string>>({ result: ROOT_ID, initial: ROOT_ID });
  const [collapsed, setCollapsed] = useState<Record<EditorView, ReadonlySet<string>>>({ result: new Set(), initial: new Set() });
  const [busy, setBusy] = useState<Busy>(null);
  const [conflict, setConflict] = useState(false);
  const [message, setMessage] = useState("");
  const [moving, setMoving] = useState(false);
  const [naming, setNaming] = useState<NamingToolFields>({
    variable: "sheetset.name",
    transform: "",
    blockName: "TITLE_BLOCK",
    attributeTag: "DRAWING_NAME",
    blockTransform: "",
    advancedOpen: false,
    successOpen: false,
  });
  const clientConnected = usePlotRuntimeStore((s) => {
    const id = useAppUIStore.getState().clientId || s.selectedClientId;
    return !!id && s.clients.some((c) => c.clientId === id && c.connected);
  });
  const mounted = useRef(true);
  const generation = useRef<AbortController | null>(null);
  useEffect(
    () => () => {
      mounted.current = false;
      generation.current?.abort();
    },
    [],
  );

  const present = draft.history.present;
  const result = present.document;
  const shown = view === "initial" && initial ? initial : result;
  const canEditStructure = !readOnly && busy === null && view === "result";
  const canEditNaming = !readOnly && busy === null;

  const commitPending = useCallback(() => {
    setDraft((d) => (d.base ? { history: commitTextEdit(d.history, d.base), base: null } : d));
  }, []);

  /** A structural edit: pending typing is committed first, then one record. */
  const structuralEdit = useCallback((change: (doc: VirtualSheetSetDocument) => VirtualSheetSetDocument) => {
    setDraft((d) => {
      const history = d.base ? commitTextEdit(d.history, d.base) : d.history;
      const next = editedEntry(history.present, change(history.present.document));
      if (next === history.present) return d.base ? { history, base: null } : d;
      return { history: pushHistory(history, next), base: null };
    });
    setMessage("");
  }, []);

  const beginTextEdit = useCallback(() => {
    setDraft((d) => (d.base ? d : { ...d, base: d.history.present }));
  }, []);

  /** Typing: the present changes without a record until the field is left. */
  const textEdit = useCallback((change: (doc: VirtualSheetSetDocument) => VirtualSheetSetDocument) => {
    setDraft((d) => {
      const next = editedEntry(d.history.present, change(d.history.present.document));
      if (next === d.history.present) return d;
      return { ...d, history: replacePresent(d.history, next) };
    });
    setMessage("");
  }, []);

  const step = useCallback(
    (direction: "undo" | "redo") => {
      if (readOnly || busy !== null || moving) return;
      setDraft((d) => {
        const history = d.base ? commitTextEdit(d.history, d.base) : d.history;
        return { history: direction === "undo" ? undo(history) : redo(history), base: null };
      });
      setViewState("result");
      setMessage("");
    },
    [readOnly, busy, moving],
  );

  const setView = useCallback(
    (next: EditorView) => {
      if (busy !== null || moving || (next === "initial" && !initial)) return;
      commitPending();
      setViewState(next);
    },
    [busy, moving, initial, commitPending],
  );

  const selectedId = nodeExists(shown, selected[view]) ? selected[view] : ROOT_ID;
  const select = useCallback((id: string) => setSelected((s) => ({ ...s, [view]: id })), [view]);
  const setCollapsedFor = useCallback(
    (update: (set: ReadonlySet<string>) => ReadonlySet<string>) => setCollapsed((c) => ({ ...c, [view]: update(c[view]) })),
    [view],
  );

  const expressionText = result.topLevelSubsetNameExpression ?? "";
  const exprError = expressionError(expressionText);
  const namesInvalid = hasInvalidNames(result);
  const topLevelSubsets = result.rootChildren.filter((c) => c.nodeType === "subset").length;
  const runtimeWithoutCad = hasRuntimeOnlyTokens(expressionText) && !clientConnected;

  const save = useCallback(async () => {
    if (busy !== null || namesInvalid || exprError || conflict || moving || readOnly) return;
    // Typing already stands in the present; committing only records it.
    const document = result;
    commitPending();
    setBusy("saving");
    setMessage("");
    try {
      const saved = await virtualSheetSetService.save<VirtualSheetSet>(toVirtualRequest(document));
      if (!mounted.current) return;
      setBusy(null);
      props.onSaved(saved);
      props.onClose();
    } catch (e) {
      if (!mounted.current) return;
      setBusy(null);
      if (is409(e)) {
        setConflict(true);
        setMessage(t("virtualSheetSetEditor.conflict"));
      } else setMessage(t("virtualSheetSetEditor.saveFailed"));
    }
  }, [busy, namesInvalid, exprError, conflict, moving, readOnly, result, props, t, commitPending]);

  const reload = useCallback(async () => {
    if (busy !== null) return;
    setBusy("reloading");
    try {
      const reply = await virtualSheetSetService.get<VirtualSheetSet>(result.dwgPath);
      if (!mounted.current) return;
      setDraft({ history: startHistory({ document: withDefaultExpression(reply.document), namingResults: reply.namingResults ?? [], diagnosticsStale: false }), base: null });
      setInitial(reply.initialStructure ?? null);
      setSelected({ result: ROOT_ID, initial: ROOT_ID });
      setCollapsed({ result: new Set(), initial: new Set() });
      setViewState("result");
      setConflict(false);
      setMessage("");
    } catch {
      if (mounted.current) setMessage(t("virtualSheetSetEditor.reloadFailed"));
    } finally {
      if (mounted.current) setBusy(null);
    }
  }, [busy, result.dwgPath, t]);

  const canGenerate =
    busy === null && !readOnly && !namesInvalid && !exprError && !conflict && expressionText.trim() !== "" && topLevelSubsets > 0 && !runtimeWithoutCad;

  const generate = useCallback(async () => {
    if (!canGenerate) return;
    const client = connectedClient();
    if (hasRuntimeOnlyTokens(expressionText) && !client.connected) {
      setMessage(t("virtualSheetSetEditor.namingCadRequired"));
      return;
    }
    // Typing already stands in the present; committing only records it.
    const document = result;
    commitPending();
    const controller = new AbortController();
    generation.current = controller;
    setBusy("generating");
    setMessage("");
    try {
      const reply = await virtualSheetSetService.generateNames<{ document: VirtualSheetSetDocument; namingResults?: VirtualNamingResult[] }>(
        namingClientSegment(client.id, client.connected),
        toVirtualRequest(document),
        controller.signal,
      );
      if (!mounted.current || controller.signal.aborted) return;
      const same =
        reply?.document?.documentId === document.documentId &&
        reply.document.revision === document.revision &&
        virtualPathKey(reply.document.dwgPath) === virtualPathKey(document.dwgPath);
      if (!same) throw new Error("virtual_naming_result_mismatch");
      setDraft((d) => {
        const entry: HistoryEntry = {
          document: adoptTopLevelNames(d.history.present.document, reply.document),
          namingResults: reply.namingResults ?? [],
          diagnosticsStale: false,
        };
        return { history: pushHistory(d.history, entry), base: null };
      });
      setViewState("result");
      setNaming((n) => ({ ...n, successOpen: false }));
    } catch (e) {
      if (!mounted.current || controller.signal.aborted) return;
      if (is409(e)) {
        setConflict(true);
        setMessage(t("virtualSheetSetEditor.conflict"));
      } else setMessage(t("virtualSheetSetEditor.generateFailed"));
    } finally {
      if (generation.current === controller) generation.current = null;
      if (mounted.current) setBusy(null);
    }
  }, [canGenerate, expressionText, result, t, commitPending]);

  const close = useCallback(() => {
    if (busy === "saving" || busy === "reloading") return;
    generation.current?.abort();
    props.onClose();
  }, [busy, props]);

  return useMemo(
    () => ({
      t,
      locale,
      readOnly,
      draft,
      present,
      result,
      shown,
      initial,
      view,
      setView,
      tab,
      setTab,
      selectedId,
      select,
      collapsed: collapsed[view],
      setCollapsedFor,
      busy,
      conflict,
      message,
      setMessage,
      moving,
      setMoving,
      naming,
      setNaming,
      clientConnected,
      canEditStructure,
      canEditNaming,
      canUndo: !readOnly && busy === null && !moving && canUndo(draft.history, draft.base),
      canRedo: !readOnly && busy === null && !moving && canRedo(draft.history, draft.base),
      undo: () => step("undo"),
      redo: () => step("redo"),
      structuralEdit,
      beginTextEdit,
      textEdit,
      commitPending,
      expressionText,
      exprError,
      namesInvalid,
      topLevelSubsets,
      runtimeWithoutCad,
      canSave: busy === null && !readOnly && !namesInvalid && !exprError && !conflict && !moving,
      save,
      reload,
      canGenerate,
      generate,
      close,
    }),
    [t, locale, readOnly, draft, present, result, shown, initial, view, setView, tab, selectedId, select, collapsed, setCollapsedFor, busy, conflict,
      message, moving, naming, clientConnected, canEditStructure, canEditNaming, step, structuralEdit, beginTextEdit, textEdit, commitPending,
      expressionText, exprError, namesInvalid, topLevelSubsets, runtimeWithoutCad, save, reload, canGenerate, generate, close],
  );
}

export type VirtualEditorModel = ReturnType<typeof useVirtualEditor>;
