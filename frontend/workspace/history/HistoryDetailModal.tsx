import { useMemo } from "react";

import { errorText } from "../../frame/lib/errorText";
import { useGlobalModal } from "../../frame/mainWindow";
import { useTranslation } from "../../frame/messages/translate";
import { openOutputDirectory } from "../outputFolders/outputFolders";
import type { PublishHistoryTask } from "./historyRecords";
import { HistoryDetailDialog } from "./HistoryDetailDialog";
import { historyTaskFromItem } from "./legacyHistoryItem";

/** The detail of the history item the main window has selected; closing it clears the selection. */
export function HistoryDetailModal() {
  const v = useGlobalModal();
  const { t } = useTranslation();
  const item = v.selectedHistoryItem;
  const task = useMemo(() => (item ? historyTaskFromItem(item) : null), [item]);
  if (!task) return null;
  const openOutput = async (shown: PublishHistoryTask) => {
    try {
      await openOutputDirectory(shown.openTarget || shown.outputRoot);
    } catch (e) {
      v.triggerToast("error", t("publishHistory.openFailed", { detail: errorText(e) }));
    }
  };
  return <HistoryDetailDialog task={task} onClose={() => v.setSelectedHistoryItem(null)} onOpenOutput={(shown) => void openOutput(shown)} />;
}
