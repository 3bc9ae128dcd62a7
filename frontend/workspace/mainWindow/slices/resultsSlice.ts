import { useStateRecord, type StateRecord } from "../../../frame/lib/stateRecord";

/** A run's history record; its shape comes with the publish history. */
export type PublishHistoryTask = Record<string, unknown>;

export interface ResultsInfo {
  totalCount: number;
  successCount: number;
  /** Local time text. */
  timestamp: string;
  outputPath: string;
  device: string;
  historyTask: PublishHistoryTask | null;
  status: "success" | "warning";
  /** The run's log lines, kept when its progress dialog closes. */
  logs?: string[];
}

interface ResultsFields {
  showResultsToast: boolean;
  showResultsReportModal: boolean;
  resultsInfo: ResultsInfo;
}

export type ResultsSlice = StateRecord<ResultsFields>;

export function initialResultsFields(): ResultsFields {
  return {
    showResultsToast: false,
    showResultsReportModal: false,
    resultsInfo: {
      totalCount: 0,
      successCount: 0,
      timestamp: "",
      outputPath: "",
      device: "DWG To PDF.pc3",
      historyTask: null,
      status: "success",
    },
  };
}

export function useResultsSlice(): ResultsSlice {
  return useStateRecord(initialResultsFields);
}
