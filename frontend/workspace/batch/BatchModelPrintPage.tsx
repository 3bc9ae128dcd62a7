import { ArrowDown, ArrowUp, FileStack, Trash2, Upload, X } from "lucide-react";
import { useCallback, useRef, useState } from "react";

import { inShell } from "../../frame/bridge/bridge";
import { localeFromShortCode } from "../../frame/messages/locale";
import { translate } from "../../frame/messages/translate";
import type { MainWindowPageValues } from "../mainWindow/pageValues";
import { createPageContext } from "../mainWindow/pageContext";
import { AdvancedConfigPanelContent, AdvancedConfigPanelProvider } from "../overrides/AdvancedConfigPanelContent";
import { PrintCapsule } from "../overrides/PrintCapsule";
import { useAdvancedPanelValue } from "../overrides/useAdvancedPanelValue";
import { AddDrawingsMenu } from "./AddDrawingsMenu";
import type { QueueEntry } from "./batchQueue";
import { batchText } from "./texts";
import { useBatchQueue } from "./useBatchQueue";
import { useDrawingDrop } from "./useDrawingDrop";
import styles from "./BatchModelPrintPage.module.css";

/** The page values the multi-drawing page reads. */
export const batchModelPrintKeys = [
  "printMode", "setPrintMode", "multiFiles", "setMultiFiles", "selectedCount", "isTableLoading",
  "isAllSelected", "toggleSelectAll", "sortCol", "sortAsc", "handleSort", "toggleSelectRow",
  "handleRemoveFile", "showAdvConfig", "setShowAdvConfig", "publishSuccess", "isPublishDisabled",
  "printEntryPhase", "onStartBatchPublish", "lang", "triggerToast", "deviceVal", "styleList", "paperList",
  "showModelImportDropdown", "setShowModelImportDropdown", "advConfigRef",
] as const satisfies readonly (keyof MainWindowPageValues)[];

export type BatchModelPrintValue = Pick<MainWindowPageValues, (typeof batchModelPrintKeys)[number]> & {
  isPublishPreparing: boolean;
  suspendBackgroundAnimations: boolean;
};

const page = createPageContext<BatchModelPrintValue>("BatchModelPrintProvider");

export const BatchModelPrintProvider = page.Provider;
export const useBatchModelPrint = page.usePage;

const statusKey = {
  pending: "printStatusPending",
  printing: "printStatusPrinting",
  printed: "printStatusPrinted",
  failed: "printStatusFailed",
  cancelled: "printStatusCancelled",
} as const;

/** The multi-drawing batch page: the queue of drawings and the publish capsule. */
export function BatchModelPrintPage() {
  const v = useBatchModelPrint();
  const { lang } = v;
  const locale = localeFromShortCode(lang);
  const t = (key: Parameters<typeof translate>[2]) => translate(locale, "common", key as never);
  const b = (key: Parameters<typeof batchText>[0], values?: Record<string, string | number>) => batchText(key, lang, values);
  const queue = v.multiFiles as QueueEntry[];
  const actions = useBatchQueue({ lang, locale, triggerToast: v.triggerToast, multiFiles: queue, setMultiFiles: v.setMultiFiles as never });
  const dragging = useDrawingDrop((paths) => void actions.addDropped(paths));
  const filesInput = useRef<HTMLInputElement | null>(null);
  const folderInput = useRef<HTMLInputElement | null>(null);
  const [focusedRow, setFocusedRow] = useState<string | null>(null);

  const close = useCallback(() => v.setShowAdvConfig(false), [v]);
  const panel = useAdvancedPanelValue({
    open: v.showAdvConfig,
    lang,
    printer: v.deviceVal || "DWG To PDF.pc3",
    styleList: v.styleList,
    paperList: v.paperList,
    close,
    triggerToast: v.triggerToast,
  });

  const addFiles = () => (inShell() ? void actions.addFiles() : filesInput.current?.click());
  const addFolder = (recursive: boolean) => {
    if (inShell()) void actions.addFolder(recursive);
    else if (recursive) actions.browserPicked(true);
    else folderInput.current?.click();
  };

  const sortIcon = (column: number) =>
    v.sortCol === column ? (v.sortAsc ? <ArrowUp size={12} aria-hidden /> : <ArrowDown size={12} aria-hidden />) : null;
  const ariaSort = (column: number) => (v.sortCol === column ? (v.sortAsc ? "ascending" : "descending") : "none");
  const selectedCount = queue.filter((e) => e.selected).length;

  return (
    <section className={styles.page} aria-labelledby="batch-page-title">
      <header className={styles.header}>
        <div className={styles.headerText}>
          <h1 id="batch-page-title" className={styles.title}>{t("batchModelTitle")}</h1>
          <p className={styles.description}>{t("batchModelDesc")}</p>
        </div>
        <div className={styles.modeSwitch} role="radiogroup" aria-label={t("batchModelTitle")}>
          <button type="button" role="radio" aria-checked={v.printMode === "batch"} onClick={() => v.setPrintMode("batch")}>{t("switchSingle")}</button>
          <button type="button" role="radio" aria-checked={v.printMode === "single"} onClick={() => v.setPrintMode("single")}>{t("switchBatch")}</button>
        </div>
      </header>

      <div className={styles.toolbar}>
        <AddDrawingsMenu lang={lang} open={v.showModelImportDropdown} setOpen={v.setShowModelImportDropdown} onAddFiles={addFiles} onAddFolder={addFolder} />
        <button type="button" className={styles.secondary} disabled={selectedCount === 0} onClick={actions.removeSelected}>
          <Trash2 size={14} aria-hidden /> {b("removeSelected", { count: selectedCount })}
        </button>
        <span className={styles.counter}>{b("queueCount", { count: queue.length, selected: selectedCount })}</span>
      </div>
      <input ref={filesInput} type="file" multiple accept=".dwg,.dxf" hidden data-testid="batch-files-input"
        onChange={(e) => {
          const picked = (e.currentTarget.files?.length ?? 0) > 0;
          e.currentTarget.value = "";
          if (picked) actions.browserPicked(false);
        }} />
      <input ref={folderInput} type="file" hidden data-testid="batch-folder-input" {...{ webkitdirectory: "" }}
        onChange={(e) => {
          const picked = (e.currentTarget.files?.length ?? 0) > 0;
          e.currentTarget.value = "";
          if (picked) actions.browserPicked(false);
        }} />

      <div className={styles.tableCard}>
        {queue.length === 0 ? (
          <div className={styles.empty}>
            <FileStack size={48} strokeWidth={1.5} aria-hidden className={styles.emptyIcon} />
            <h2 className={styles.emptyTitle}>{b("emptyTitle")}</h2>
            <p className={styles.emptyText}>{b("emptyText")}</p>
            <button type="button" className={styles.secondary} onClick={addFiles}>{b("addFiles")}</button>
          </div>
        ) : (
          <table className={styles.table} aria-label={t("batchModelTitle")}>
            <thead>
              <tr>
                <th className={styles.checkCol}>
                  <input type="checkbox" aria-label={b("selectAll")} checked={v.isAllSelected}
                    onChange={(e) => v.toggleSelectAll(e.currentTarget.checked)} />
                </th>
                <th className={styles.seqCol}>{t("thSeq")}</th>
                <th aria-sort={ariaSort(2)}>
                  <button type="button" className={styles.sort} onClick={() => v.handleSort(2)}>{b("colFile")} {sortIcon(2)}</button>
                </th>
                <th aria-sort={ariaSort(3)}>
                  <button type="button" className={styles.sort} onClick={() => v.handleSort(3)}>{b("colPath")} {sortIcon(3)}</button>
                </th>
                <th className={styles.statusCol}>{t("thStatus")}</th>
                <th className={styles.removeCol}><span className={styles.hidden}>{b("remove", { name: "" })}</span></th>
              </tr>
            </thead>
            <tbody>
              {queue.map((entry, index) => (
                <tr key={entry.id} aria-selected={entry.selected} data-file-id={entry.id} data-status={entry.status}
                  className={styles.row} onClick={() => v.toggleSelectRow(entry.id)}
                  onFocus={() => setFocusedRow(entry.id)} onBlur={() => setFocusedRow((id) => (id === entry.id ? null : id))}>
                  <td className={styles.checkCol} onClick={(e) => e.stopPropagation()}>
                    <input type="checkbox" aria-label={entry.name} checked={entry.selected} onChange={() => v.toggleSelectRow(entry.id)} />
                  </td>
                  <td className={styles.seqCol}>{index + 1}</td>
                  <td className={styles.nameCell} title={entry.name}>{entry.name}</td>
                  <td className={styles.pathCell} title={entry.filePath}>{entry.filePath}</td>
                  <td className={styles.statusCol}>
                    <span className={styles.pill} data-status={entry.status}>{t(statusKey[entry.status] ?? "printStatusPending")}</span>
                  </td>
                  <td className={styles.removeCol} onClick={(e) => e.stopPropagation()}>
                    <button type="button" className={styles.remove} data-visible={focusedRow === entry.id || undefined}
                      aria-label={b("remove", { name: entry.name })} title={b("remove", { name: entry.name })}
                      onClick={() => v.handleRemoveFile(entry.id, entry.name)}>
                      <X size={14} aria-hidden />
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </div>

      <PrintCapsule
        lang={lang}
        state={{
          page: "batch",
          publishSuccess: v.publishSuccess,
          preparing: v.printEntryPhase === "preparing",
          printing: (v.printEntryPhase as string) === "printing",
          disabled: v.isPublishDisabled || queue.length === 0,
          disabledReason: null,
          selectedCount,
        }}
        showAdvConfig={v.showAdvConfig}
        setShowAdvConfig={v.setShowAdvConfig}
        onPublish={() => void v.onStartBatchPublish()}
        panelRef={v.advConfigRef}
        panel={
          <AdvancedConfigPanelProvider value={panel}>
            <AdvancedConfigPanelContent />
          </AdvancedConfigPanelProvider>
        }
      />

      {dragging && (
        <div className={styles.dropOverlay} role="status" aria-live="polite">
          <div className={styles.dropFrame}>
            <Upload size={32} strokeWidth={1.5} aria-hidden />
            <strong>{b("dropTitle")}</strong>
            <span>{b("dropHint")}</span>
          </div>
        </div>
      )}
    </section>
  );
}
