import { useMemo } from "react";

import { useStateRecord, type StateRecord } from "../../../frame/lib/stateRecord";
import { noop, noopAsync } from "./noop";

export type PublishDisabledReason = "printing" | "recognizing" | "empty-result" | "selection-required";

export type PrintEntryPhase = "idle" | "preparing";

interface PublishingFields {
  showAbortModal: boolean;
}

export type PublishingSlice = StateRecord<PublishingFields> & {
  handleStartPublish(): Promise<void>;
  handleAbortPublish(): void;
  handleClosePublishProgress(): void;
  isPublishDisabled: boolean;
  publishDisabledReason: PublishDisabledReason | null;
  isPrintOperationActive: boolean;
  printEntryPhase: PrintEntryPhase;
  publishSuccess: boolean;
};

export function usePublishingSlice(): PublishingSlice {
  const fields = useStateRecord<PublishingFields>(() => ({ showAbortModal: false }));
  return useMemo(
    () => ({
      ...fields,
      handleStartPublish: noopAsync,
      handleAbortPublish: noop,
      handleClosePublishProgress: noop,
      isPublishDisabled: false,
      publishDisabledReason: null,
      isPrintOperationActive: false,
      printEntryPhase: "idle" as const,
      publishSuccess: false,
    }),
    [fields],
  );
}
