import { useTranslation, type MessageValues } from "../../frame/messages/translate";
import type { MessageKey } from "../../frame/messages/registry";
import { Button } from "../../frame/widgets/Button";
import { DialogBody, DialogFooter, DialogFrame, DialogHeader } from "../../frame/widgets/DialogFrame";
import type { PublishHistoryTask } from "./historyRecords";
import { isLegacyTask, kindKeyOf, statusKeyOf } from "./historyLabels";
import { OutputTreeView } from "./OutputTreeView";
import styles from "./PublishHistoryPage.module.css";

const DETAIL_TITLE_ID = "publish-history-detail-title";

type T = (key: MessageKey, values?: MessageValues) => string;

export function styleText(task: PublishHistoryTask, t: T): string {
  if (isLegacyTask(task)) return t("publishHistory.legacyUnknown");
  const strategy = task.styleStrategy === "override" ? t("publishHistory.override") : t("publishHistory.followSystem");
  return `${strategy} · ${task.styleValue || "—"}`;
}

function paperText(task: PublishHistoryTask, t: T): string {
  if (isLegacyTask(task)) return t("publishHistory.legacyUnknown");
  return task.paperStrategy === "override" ? `${t("publishHistory.override")} · ${task.paperValue}` : t("publishHistory.followMatching");
}

export function StatusBadge({ status }: { status: string }) {
  const { t } = useTranslation();
  const key = statusKeyOf(status);
  return (
    <span className={styles.badge} data-status={key}>
      {t(`publishHistory.${key}`)}
    </span>
  );
}

export interface HistoryDetailDialogProps {
  task: PublishHistoryTask;
  onClose(): void;
  onOpenOutput(task: PublishHistoryTask): void;
}

/** One history task in full: its settings, output directory and output tree. */
export function HistoryDetailDialog({ task, onClose, onOpenOutput }: HistoryDetailDialogProps) {
  const { t, locale } = useTranslation();
  const started = task.startedAt ? new Date(task.startedAt).toLocaleString(locale) : "";
  const meta = [t(`publishHistory.${kindKeyOf(task)}Type`), started, task.id].join(" · ");
  return (
    <DialogFrame labelledBy={DETAIL_TITLE_ID} width={760} belowTitleBar onDismiss={onClose}>
      <DialogHeader titleId={DETAIL_TITLE_ID} title={t("publishHistory.detailTitle")} />
      <DialogBody>
        {/* Under the title, not beside it: a long task id would squeeze the title into a column. */}
        <p className={styles.detailMeta} title={meta}>
          {meta}
        </p>
        <dl className={styles.fields}>
          <dt>{t("publishHistory.status")}</dt>
          <dd>
            <StatusBadge status={task.status} />
          </dd>
          <dt>{t("publishHistory.outputMode")}</dt>
          <dd>{task.outputMode === "merge" ? t("publishHistory.mergedPdf") : t("publishHistory.singlePdf")}</dd>
          <dt>{t("publishHistory.device")}</dt>
          <dd>{task.printer || "—"}</dd>
          <dt>{t("publishHistory.plotStyle")}</dt>
          <dd>{styleText(task, t)}</dd>
          <dt>{t("publishHistory.paperStrategy")}</dt>
          <dd>{paperText(task, t)}</dd>
          <dt>{t("publishHistory.namingTemplate")}</dt>
          <dd>{task.namingTemplateName || "—"}</dd>
          <dt>{t("publishHistory.expressions")}</dt>
          <dd>
            {[task.pathExpression, task.fileExpression, ...(task.outputMode === "merge" ? [task.pageExpression] : [])]
              .map((e) => e || "∅")
              .join(" / ")}
          </dd>
        </dl>
        <button type="button" className={styles.target} onClick={() => onOpenOutput(task)}>
          <span>{t("publishHistory.outputDirectory")}</span>
          <span>{task.openTarget || task.outputRoot}</span>
        </button>
        <OutputTreeView documents={task.documents ?? []} outputRoot={task.outputRoot} />
      </DialogBody>
      <DialogFooter>
        <Button onClick={onClose}>{t("publishResults.close")}</Button>
      </DialogFooter>
    </DialogFrame>
  );
}
