import { useCallback, useMemo } from "react";

import { useStateRecord, type StateRecord } from "../../../frame/lib/stateRecord";
import type { QueueEntry } from "../../batch/batchQueue";
import { batchText } from "../../batch/texts";
import { useLatest } from "../useLatest";

/** A drawing queued on the multi-drawing page. */
export type MultiFile = QueueEntry;

interface MultiDrawingFields {
  multiFiles: MultiFile[];
  showModelImportDropdown: boolean;
}

export type MultiDrawingSlice = StateRecord<MultiDrawingFields> & {
  handleRemoveFile(id: string, name: string): void;
  /** Runs the batch; the publishing flows give it, since they own the window's run. */
  onStartBatchPublish(): Promise<void>;
};

export interface MultiDrawingSliceInput {
  lang: string;
  triggerToast(type: string, message: string): void;
}

export function initialMultiDrawingFields(): MultiDrawingFields {
  return { multiFiles: [], showModelImportDropdown: false };
}

export function useMultiDrawingSlice(
  input: MultiDrawingSliceInput = { lang: "en", triggerToast: () => undefined },
): Omit<MultiDrawingSlice, "onStartBatchPublish"> {
  const fields = useStateRecord(initialMultiDrawingFields);
  const latest = useLatest(input);
  const { setMultiFiles } = fields;
  const handleRemoveFile = useCallback(
    (id: string, name: string) => {
      setMultiFiles((files) => files.filter((f) => f.id !== id));
      latest.current.triggerToast("info", batchText("removed", latest.current.lang, { name }));
    },
    [latest, setMultiFiles],
  );
  return useMemo(() => ({ ...fields, handleRemoveFile }), [fields, handleRemoveFile]);
}
