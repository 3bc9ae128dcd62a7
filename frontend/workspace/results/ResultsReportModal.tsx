import { FolderOpen } from "lucide-react";

import { useGlobalModal } from "../../frame/mainWindow";
import { useTranslation } from "../../frame/messages/translate";
import { Button } from "../../frame/widgets/Button";
import { DialogBody, DialogFooter, DialogFrame, DialogHeader } from "../../frame/widgets/DialogFrame";
import type { PublishHistoryDocument, PublishHistoryTask } from "../history/historyRecords";
import { OutputTreeView } from "../history/OutputTreeView";
import { openOutputFolderOrToast } from "../outputFolders/outputFolders";
import { usePublishProgressStore } from "../progress/publishProgressStore";
import { openTargetOf, reportOutcome, type ReportOutcome } from "./resultsRules";
import { resultsText } from "./texts";
import styles from "./Results.module.css";

const STATUS_KEY: Record<ReportOutcome, "statusSuccess" | "statusPartial" | "statusFailed" | "statusCancelled" | "statusRunning"> = {
  success: "statusSuccess",
  partial: "statusPartial",
  failed: "statusFailed",
  cancelled: "statusCancelled",
  running: "statusRunning",
};

/** The report of the finished run: its settings, counts, log and output tree. */
export function ResultsReportModal() {
  const v = useGlobalModal();
  const { t, locale } = useTranslation();
  const storeLogs = usePublishProgressStore((s) => s.progressLogs);
  if (!v.showResultsReportModal) return null;
  const info = v.resultsInfo;
  const logs = info.logs ?? storeLogs;
  const task = info.historyTask as unknown as PublishHistoryTask | null;
  const outcome = reportOutcome(info);
  const onMulti = v.activeTab === "model" && v.printMode === "single";
  const close = () => {
    v.setShowResultsReportModal(false);
  };
  const openFolder = async () => {
    close();
    await openOutputFolderOrToast(openTargetOf(info), v.triggerToast, (detail) => t("publishResults.openFailed", { detail }));
  };
  const count = outcome === "success" ? String(info.totalCount) : `${info.successCount}/${info.totalCount}`;
  const documents: PublishHistoryDocument[] = task?.documents ?? [];
  const rows: Array<[string, string]> = [];
  if (task) {
    rows.push([resultsText("dwg", v.lang), documents.map((d) => d.dwgName).join("、")]);
    rows.push([t("publishResults.outputMode"), task.outputMode === "merge" ? t("publishResults.mergedPdf") : t("publishResults.singlePdf")]);
    rows.push([
      t("publishResults.plotStyle"),
      `${task.styleStrategy === "override" ? t("publishResults.override") : t("publishResults.followSystem")} · ${task.styleValue}`,
    ]);
    rows.push([
      t("publishResults.paper"),
      task.paperStrategy === "override" ? `${t("publishResults.override")} · ${task.paperValue}` : t("publishResults.followMatching"),
    ]);
    rows.push([t("publishResults.namingTemplate"), `${task.namingTemplateName || "—"} · ${task.fileExpression || "—"}`]);
  }
  rows.push([t("publishResults.elapsed"), info.timestamp || new Date().toLocaleString(locale)]);
  rows.push([
    onMulti ? t("publishResults.filesOutput") : t("publishResults.sheetsOutput"),
    onMulti ? t("publishResults.filesCount", { count }) : t("publishResults.sheetsCount", { count }),
  ]);
  rows.push([t("publishResults.device"), info.device]);
  rows.push([t("publishResults.path"), info.outputPath]);

  return (
    <DialogFrame labelledBy="results-report-title" width={760} belowTitleBar onDismiss={close}>
      <DialogHeader titleId="results-report-title" title={t("publishResults.title")} />
      <DialogBody className={styles.reportBody}>
        <p className={styles.reportStatus} data-outcome={outcome} data-testid="results-report-status">
          {t(`publishResults.${STATUS_KEY[outcome]}`)}
        </p>
        {task?.historySaveWarning && <p className={styles.reportWarning}>{t("publishResults.historySaveWarning")}</p>}
        <dl className={styles.facts}>
          {rows.map(([label, value]) => (
            <div key={label} className={styles.fact}>
              <dt>{label}</dt>
              <dd title={value}>{value}</dd>
            </div>
          ))}
        </dl>
        <h3 className={styles.sectionTitle}>{t("publishResults.processLog")}</h3>
        <pre className={styles.log}>{logs.join("\n")}</pre>
        {documents.length > 0 && (
          <>
            <h3 className={styles.sectionTitle}>{resultsText("outputTree", v.lang)}</h3>
            <div className={styles.tree} data-testid="results-output-tree">
              <OutputTreeView documents={documents} outputRoot={task?.outputRoot || info.outputPath} />
            </div>
          </>
        )}
      </DialogBody>
      <DialogFooter>
        <Button icon={<FolderOpen size={16} aria-hidden />} onClick={() => void openFolder()}>
          {t("publishResults.openFolder")}
        </Button>
        <Button variant="primary" onClick={close}>
          {t("publishResults.close")}
        </Button>
      </DialogFooter>
    </DialogFrame>
  );
}
