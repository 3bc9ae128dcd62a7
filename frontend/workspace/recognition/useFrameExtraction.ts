// The frame recognition of the main window: one recognizer for the window's life,
// reading the latest client, paper list, base name and printer at each request.
import { useMemo, useRef, useSyncExternalStore } from "react";

import type { PaperRecord } from "../../plot/types";
import { FrameRecognizer, type RecognitionInput, type RecognitionState } from "./frameRecognizer";

export type FrameExtraction = RecognitionState &
  Pick<
    FrameRecognizer,
    "refresh" | "onRowsPaperChange" | "toggleSelectAll" | "toggleSelectRow" | "selectOnlySheet" | "setSheetStatus" | "setSheetStatuses" | "setSheetNames" | "clear"
  >;

export function useFrameExtraction(
  clientId: string,
  paperList: readonly PaperRecord[],
  baseName: string,
  printerName: string,
): FrameExtraction {
  const input = useRef<RecognitionInput>({ clientId, paperList, baseName, printerName });
  input.current = { clientId, paperList, baseName, printerName };
  const recognizer = useMemo(() => new FrameRecognizer(() => input.current), []);
  const state = useSyncExternalStore(recognizer.subscribe, recognizer.getState);
  return useMemo(
    () => ({
      ...state,
      refresh: recognizer.refresh,
      onRowsPaperChange: recognizer.onRowsPaperChange,
      toggleSelectAll: recognizer.toggleSelectAll,
      toggleSelectRow: recognizer.toggleSelectRow,
      selectOnlySheet: recognizer.selectOnlySheet,
      setSheetStatus: recognizer.setSheetStatus,
      setSheetStatuses: recognizer.setSheetStatuses,
      setSheetNames: recognizer.setSheetNames,
      clear: recognizer.clear,
    }),
    [state, recognizer],
  );
}
