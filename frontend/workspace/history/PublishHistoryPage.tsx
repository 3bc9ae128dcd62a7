import { ChevronDown, ChevronRight, FileStack, FileText, FolderOpen, History, Layers, Trash2 } from "lucide-react";
import { useState } from "react";

import { useSessionToast } from "../../frame/appearance/sessionToast";
import { useTranslation, type MessageValues } from "../../frame/messages/translate";
import type { MessageKey } from "../../frame/messages/registry";
import { Button, IconButton } from "../../frame/widgets/Button";
import { ConfirmDangerDialog } from "../../frame/widgets/ConfirmDangerDialog";
import type { MainWindowPageValues } from "../mainWindow/pageValues";
import { createPageContext } from "../mainWindow/pageContext";
import { openOutputFolderOrToast } from "../outputFolders/outputFolders";
import type { PublishHistoryTask } from "./historyRecords";
import { kindKeyOf, statusKeyOf } from "./historyLabels";
import { HistoryDetailDialog, StatusBadge, styleText } from "./HistoryDetailDialog";
import { usePublishHistoryList } from "./usePublishHistoryList";
import styles from "./PublishHistoryPage.module.css";

/** The page values the history page reads. */
export const publishHistoryKeys = ["setActiveTab"] as const satisfies readonly (keyof MainWindowPageValues)[];

export type PublishHistoryValue = Pick<MainWindowPageValues, (typeof publishHistoryKeys)[number]>;

const page = createPageContext<PublishHistoryValue>("PublishHistoryProvider");

export const PublishHistoryProvider = page.Provider;
export const usePublishHistory = page.usePage;

const kindIcons = { currentDocument: FileText, batchDocuments: FileStack, sheetSet: Layers, legacyTask: History } as const;

type T = (key: MessageKey, values?: MessageValues) => string;

function taskTitle(task: PublishHistoryTask, t: T): string {
  const count = task.documents?.length || task.totalDocuments || 0;
  if (task.taskKind === "sheetset") return t("publishHistory.sheetsetTask", { count });
  if (task.taskKind === "multi_dwg") return t("publishHistory.dwgBatch", { count });
  return task.documents?.[0]?.dwgName || task.id;
}

function taskSubtitle(task: PublishHistoryTask): string {
  if (task.taskKind === "sheetset") return task.outputRoot;
  return task.documents?.[0]?.dwgPath || task.outputRoot;
}

/** The publish history: recorded tasks page by page, their documents, details and output folders. */
export function PublishHistoryPage() {
  const values = usePublishHistory();
  const { t, locale } = useTranslation();
  const toast = useSessionToast();
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [confirmClear, setConfirmClear] = useState(false);
  const [clearing, setClearing] = useState(false);
  const list = usePublishHistoryList({
    onError: (key, detail) => toast("error", t(`publishHistory.${key}`, { detail })),
    onCleared: () => toast("success", t("publishHistory.clearSuccess")),
  });
  const time = (iso: string) => (iso ? new Date(iso).toLocaleString(locale) : "");

  const openOutput = (task: PublishHistoryTask) =>
    openOutputFolderOrToast(task.openTarget || task.outputRoot, toast, (detail) => t("publishHistory.openFailed", { detail }));

  const toggle = (id: string) =>
    setExpanded((current) => {
      const next = new Set(current);
      if (!next.delete(id)) next.add(id);
      return next;
    });

  return (
    <div className={styles.page}>
      <header className={styles.header}>
        <div>
          <h1 className={styles.title}>{t("publishHistory.title")}</h1>
          <p className={styles.description}>{t("publishHistory.description")}</p>
        </div>
        {list.tasks.length > 0 && (
          <Button variant="dangerLabel" icon={<Trash2 size={14} aria-hidden />} onClick={() => setConfirmClear(true)}>
            {t("publishHistory.clear")}
          </Button>
        )}
      </header>

      {list.tasks.length === 0 ? (
        <div className={styles.empty} role="status">
          {list.loading ? (
            <p>{t("publishHistory.loading")}</p>
          ) : (
            <>
              <p className={styles.emptyTitle}>{t("publishHistory.emptyTitle")}</p>
              <p>{t("publishHistory.emptyDescription")}</p>
              <Button variant="primary" onClick={() => values.setActiveTab?.("model")}>
                {t("publishHistory.start")}
              </Button>
            </>
          )}
        </div>
      ) : (
        <ul className={styles.list} aria-label={t("publishHistory.title")}>
          {list.tasks.map((task) => {
            const kind = kindKeyOf(task);
            const Icon = kindIcons[kind];
            const open = expanded.has(task.id);
            return (
              <li key={task.id} className={styles.card} data-task-id={task.id}>
                <div className={styles.cardMain}>
                  <IconButton
                    label={t(open ? "virtualSheetSetEditor.collapse" : "virtualSheetSetEditor.expand")}
                    aria-expanded={open}
                    icon={open ? <ChevronDown size={16} aria-hidden /> : <ChevronRight size={16} aria-hidden />}
                    onClick={() => toggle(task.id)}
                  />
                  <span className={styles.kindIcon} title={`${t(`publishHistory.${kind}Type`)}\n${t(`publishHistory.${kind}Description`)}`}>
                    <Icon size={16} aria-hidden />
                  </span>
                  <div className={styles.cardText}>
                    <div className={styles.cardTitle}>{taskTitle(task, t)}</div>
                    <div className={styles.cardSubtitle}>{taskSubtitle(task)}</div>
                    <div className={styles.meta}>
                      {[
                        t(`publishHistory.${kind}Type`),
                        task.printer,
                        styleText(task, t),
                        task.outputMode === "merge" ? t("publishHistory.mergedShort") : t("publishHistory.singleShort"),
                        task.namingTemplateName || t("publishHistory.legacyUnknown"),
                      ].join(" · ")}
                    </div>
                  </div>
                  <div className={styles.side}>
                    <span className={styles.status}>
                      <StatusBadge status={task.status} />
                      {time(task.startedAt)}
                    </span>
                    <div className={styles.buttons}>
                      <Button size="sm" icon={<FolderOpen size={14} aria-hidden />} onClick={() => void openOutput(task)}>
                        {t("publishHistory.openOutput")}
                      </Button>
                      <Button size="sm" onClick={() => void list.openDetail(task.id)}>
                        {t("publishHistory.details")}
                      </Button>
                    </div>
                  </div>
                </div>
                {open && (
                  <ul className={styles.documents}>
                    {(task.documents ?? []).map((document) => (
                      <li key={document.id} className={styles.document}>
                        <StatusBadge status={document.status} />
                        <span>
                          {document.dwgName} <span className={styles.documentPath}>{document.dwgPath}</span>
                        </span>
                        <span className={styles.meta}>
                          {document.successCount}/{document.frameTotal} · {t(`publishHistory.${statusKeyOf(document.status)}`)}
                        </span>
                      </li>
                    ))}
                  </ul>
                )}
              </li>
            );
          })}
        </ul>
      )}

      {list.nextCursor && list.tasks.length > 0 && (
        <Button className={styles.more} disabled={list.loading} onClick={list.loadMore}>
          {list.loading ? "…" : t("publishHistory.loadMore")}
        </Button>
      )}

      {list.detail && <HistoryDetailDialog task={list.detail} onClose={list.closeDetail} onOpenOutput={(task) => void openOutput(task)} />}

      <ConfirmDangerDialog
        open={confirmClear}
        title={t("publishHistory.clear")}
        description={t("publishHistory.clearConfirm")}
        confirmLabel={t("publishHistory.clear")}
        cancelLabel={t("btnCancel")}
        busy={clearing}
        onCancel={() => setConfirmClear(false)}
        onConfirm={async () => {
          setClearing(true);
          await list.clear();
          setClearing(false);
          setConfirmClear(false);
        }}
      />
    </div>
  );
}
