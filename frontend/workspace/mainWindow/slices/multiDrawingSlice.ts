import { useCallback, useMemo, useRef } from "react";

import { useStateRecord, type StateRecord } from "../../../frame/lib/stateRecord";
import type { QueueEntry } from "../../batch/batchQueue";
import { batchText } from "../../batch/texts";
import { noopAsync } from "./noop";

/** A drawing queued on the multi-drawing page. */
export type MultiFile = QueueEntry;

interface MultiDrawingFields {
  multiFiles: MultiFile[];
  showModelImportDropdown: boolean;
}

export type MultiDrawingSlice = StateRecord<MultiDrawingFields> & {
  handleRemoveFile(id: string, name: string): void;
  onStartBatchPublish(): Promise<void>;
};

export interface MultiDrawingSliceInput {
  lang: string;
  triggerToast(type: string, message: string): void;
  /** Runs the batch; given by the publishing flows, which own the running mark. */
  onStartBatchPublish?: () => Promise<void>;
}

export function initialMultiDrawingFields(): MultiDrawingFields {
  return { multiFiles: [], showModelImportDropdown: false };
}

export function useMultiDrawingSlice(input: MultiDrawingSliceInput = { lang: "en", triggerToast: () => undefined }): MultiDrawingSlice {
  const fields = useStateRecord(initialMultiDrawingFields);
  const latest = useRef(input);
  latest.current = input;
  const { setMultiFiles } = fields;
  const handleRemoveFile = useCallback(
    (id: string, name: string) => {
      setMultiFiles((files) => files.filter((f) => f.id !== id));
      latest.current.triggerToast("info", batchText("removed", latest.current.lang, { name }));
    },
    [setMultiFiles],
  );
  const onStartBatchPublish = useCallback(() => (latest.current.onStartBatchPublish ?? noopAsync)(), []);
  return useMemo(() => ({ ...fields, handleRemoveFile, onStartBatchPublish }), [fields, handleRemoveFile, onStartBatchPublish]);
}
