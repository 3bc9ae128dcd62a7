import { CircleCheck, FolderOpen, ListChecks, TriangleAlert, X } from "lucide-react";

import { useGlobalModal } from "../../frame/mainWindow";
import { Button } from "../../frame/widgets/Button";
import { openOutputFolderOrToast } from "../outputFolders/outputFolders";
import { openTargetOf, resultsToastText } from "./resultsRules";
import { resultsText } from "./texts";
import styles from "./Results.module.css";

/** The result of the finished run, until the user opens the folder, the report or closes it. */
export function ResultsToast() {
  const v = useGlobalModal();
  if (!v.showResultsToast) return null;
  const info = v.resultsInfo;
  const warning = info.status === "warning";
  const onMulti = v.activeTab === "model" && v.printMode === "single";
  const openOutput = async () => {
    v.setShowResultsToast(false);
    await openOutputFolderOrToast(openTargetOf(info), v.triggerToast);
  };
  return (
    <div className={styles.resultsToast} role="status" data-testid="results-toast" data-status={info.status}>
      {warning ? <TriangleAlert size={16} className={styles.warningIcon} aria-hidden /> : <CircleCheck size={16} className={styles.successIcon} aria-hidden />}
      <span className={styles.resultsText}>{resultsToastText(info, onMulti, v.lang)}</span>
      <Button size="sm" icon={<FolderOpen size={14} aria-hidden />} onClick={() => void openOutput()}>
        {resultsText("openOutput", v.lang)}
      </Button>
      <Button
        size="sm"
        icon={<ListChecks size={14} aria-hidden />}
        onClick={() => {
          v.setShowResultsToast(false);
          v.setShowResultsReportModal(true);
        }}
      >
        {resultsText("details", v.lang)}
      </Button>
      <Button
        size="sm"
        variant="ghost"
        aria-label={resultsText("close", v.lang)}
        title={resultsText("close", v.lang)}
        icon={<X size={14} aria-hidden />}
        onClick={() => v.setShowResultsToast(false)}
      />
    </div>
  );
}
