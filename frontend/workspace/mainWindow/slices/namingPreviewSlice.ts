// Effect slice: keeps the current-document rows' names in step with what a publish would
// write for them, through the print engine's own naming, whenever the rows or the rule change.
import { useEffect, useMemo, useState } from "react";

import { queryBlocks } from "../../../plot/requests";
import type { BlockRecord } from "../../../plot/types";
import { buildPublishOverrides } from "../../currentDocument/publishCurrentDocument";
import { NamingPreview, PreviewRowKeys, previewNames, type PreviewJob } from "../../currentDocument/namingPreview";
import type { BlockSource } from "../../engine/namingFrames";
import { usePublishOverrideStore } from "../../overrides/publishOverrideStore";
import { usePrintPreferencesStore } from "../../preferences/printPreferencesStore";
import { useLatest } from "../useLatest";
import type { MainWindowState } from "../useMainWindowState";

/**
 * One drawing's title-block attributes, asked once per frame and recognition: a preview runs
 * at every change of the selection, and the drawing is not asked again for each.
 */
function blockCache(clientId: string, recognition: number): BlockSource {
  const cache = new Map<string, Promise<BlockRecord[]>>();
  return (row, layoutName) => {
    const key = JSON.stringify([recognition, layoutName, row.minX, row.minY, row.maxX, row.maxY]);
    let blocks = cache.get(key);
    if (!blocks) {
      blocks = queryBlocks(clientId, row.minX, row.minY, row.maxX, row.maxY, layoutName);
      cache.set(key, blocks);
    }
    return blocks;
  };
}

type PreviewState = Pick<
  MainWindowState,
  "sheets" | "dwgPath" | "frameExtract" | "publishWorkflow" | "printSettings" | "currentClientId" | "selectedClient" | "styleVal" | "customOutputPath" | "lang"
>;

export function useNamingPreviewSlice(state: PreviewState): void {
  const { sheets, frameExtract, currentClientId: clientId } = state;
  const revision = frameExtract.recognitionRevision;
  // The path the publish hands to the engine.
  const sourceDwgPath = frameExtract.sourceDwgPath || state.dwgPath;
  const styleVal = usePrintPreferencesStore((p) => p.styleVal);
  const customOutputPath = usePrintPreferencesStore((p) => p.customOutputPath);
  const namingRulesPool = usePrintPreferencesStore((p) => p.namingRulesPool);
  const activeNamingRuleId = usePrintPreferencesStore((p) => p.activeNamingRuleId);
  const defaultModelRuleId = usePrintPreferencesStore((p) => p.defaultNamingRuleIds.model);
  const outputMode = usePrintPreferencesStore((p) => p.outputMode);
  const styleOverride = usePublishOverrideStore((o) => o.styleOverride);
  const paperOverride = usePublishOverrideStore((o) => o.paperOverride);
  const latest = useLatest(state);
  const [preview] = useState(() => new NamingPreview({ apply: (names, rev) => latest.current.frameExtract.setSheetNames(names, rev) }));
  useEffect(() => () => preview.dispose(), [preview]);

  // A new recognition reads the attributes afresh.
  const blocks = useMemo(() => blockCache(clientId, revision), [clientId, revision]);

  // The publish's own options, from the same sources a publish reads; none (and no preview)
  // when the rule cannot name this output mode.
  const windowStyle = state.styleVal;
  const windowOutputPath = state.customOutputPath;
  const lang = state.lang;
  const overrides = useMemo(() => {
    try {
      return buildPublishOverrides({
        styleOverride,
        paperOverride,
        prefs: { styleVal, customOutputPath, namingRulesPool, activeNamingRuleId, defaultModelRuleId, outputMode },
        window: { styleVal: windowStyle, customOutputPath: windowOutputPath },
        lang,
      }).overrides;
    } catch {
      return null;
    }
  }, [styleOverride, paperOverride, styleVal, customOutputPath, namingRulesPool, activeNamingRuleId, defaultModelRuleId, outputMode,
    windowStyle, windowOutputPath, lang]);

  const paperList = state.printSettings.paperList;
  const documentName = state.selectedClient?.activeDocumentName ?? "";
  const [rowKeys] = useState(() => new PreviewRowKeys());
  const sheetKeys = useMemo(() => rowKeys.of(sheets), [rowKeys, sheets]);
  const key = useMemo(
    () =>
      clientId && overrides && sheetKeys.length > 0
        ? JSON.stringify([clientId, revision, sourceDwgPath, documentName, state.styleVal, state.customOutputPath, overrides,
            paperList.map((p) => [p.canonicalName, p.localeName]), sheetKeys])
        : null,
    [clientId, revision, sourceDwgPath, documentName, state.styleVal, state.customOutputPath, overrides, paperList, sheetKeys],
  );

  // The key holds everything a preview depends on; the job reads the values of that render.
  const job = useLatest({ sheets, revision, paperList, sourceDwgPath, overrides, blocks });
  useEffect(() => {
    const { sheets: rows, revision: rowsRevision, paperList: papers, sourceDwgPath: path, overrides: options, blocks: source } = job.current;
    if (key === null || !options) {
      preview.schedule(null);
      return;
    }
    const next: PreviewJob = {
      key,
      revision: rowsRevision,
      names: (cancelled) =>
        previewNames(
          rows,
          (some, stale) =>
            latest.current.publishWorkflow.planNames({ rows: some, paperList: papers, sourceDwgPath: path, overrides: options, blocks: source, cancelled: stale }),
          cancelled,
        ),
    };
    preview.schedule(next);
  }, [key, preview, job, latest]);
}
