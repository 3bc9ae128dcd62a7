import { useMemo } from "react";

import { useStateRecord, type StateRecord } from "../../../frame/lib/stateRecord";
import { noop } from "./noop";

/** A drawing queued on the multi-drawing page. */
export type MultiFile = { id: string; path: string } & Record<string, unknown>;

interface MultiDrawingFields {
  multiFiles: MultiFile[];
  showModelImportDropdown: boolean;
}

export type MultiDrawingSlice = StateRecord<MultiDrawingFields> & {
  handleRemoveFile(id: string): void;
  onStartBatchPublish(): void;
};

export function initialMultiDrawingFields(): MultiDrawingFields {
  return { multiFiles: [], showModelImportDropdown: false };
}

export function useMultiDrawingSlice(): MultiDrawingSlice {
  const fields = useStateRecord(initialMultiDrawingFields);
  return useMemo(() => ({ ...fields, handleRemoveFile: noop, onStartBatchPublish: noop }), [fields]);
}
