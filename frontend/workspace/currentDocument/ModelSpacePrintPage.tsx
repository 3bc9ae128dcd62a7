import { Columns3, FileText, RefreshCw, ScanSearch, Trash2, TriangleAlert, X } from "lucide-react";
import { useCallback } from "react";

import { errorText } from "../../frame/lib/errorText";
import { Button } from "../../frame/widgets/Button";
import { Checkbox, SegmentedControl } from "../../frame/widgets/fields";
import { Spinner } from "../../frame/widgets/Spinner";
import { openCadPlotDialog } from "../../plot/requests";
import type { MainWindowPageValues } from "../mainWindow/pageValues";
import { createPageContext } from "../mainWindow/pageContext";
import { AdvancedConfigPanelContent, AdvancedConfigPanelProvider } from "../overrides/AdvancedConfigPanelContent";
import { PrintCapsule } from "../overrides/PrintCapsule";
import { useAdvancedPanelValue } from "../overrides/useAdvancedPanelValue";
import { withHandPaper } from "../recognition/recognizedSheet";
import { paperChangeText } from "./currentDocumentRules";
import { SheetTable } from "./SheetTable";
import { cdText, type CurrentDocumentTextKey } from "./texts";
import styles from "./ModelSpacePrintPage.module.css";

/** The page values the current-document page reads. */
export const modelSpacePrintKeys = [
  "printMode", "setPrintMode", "dwgTitle", "dwgPath", "filteredSheets", "setSheets", "sheets",
  "handleRefreshDwg", "isRefreshing", "isTableLoading", "spaceFilter", "setSpaceFilter", "paperList",
  "onRowPaperChange", "onRowsPaperChange", "selectOnlySheet", "showColumnCustomizer", "setShowColumnCustomizer",
  "visibleColumns", "setVisibleColumns", "hasUnmatchedSheets", "isBannerDismissed", "setIsBannerDismissed",
  "bannerTitle", "bannerDetails", "bannerBtnText", "setShowAdvConfig", "isAllSelected", "toggleSelectAll",
  "sortCol", "sortAsc", "handleSort", "activeRowFormatSelect", "animateRows", "handleToggleFormatSelect",
  "handleFormatChange", "toggleSelectRow", "batchColumnsCount", "showAdvConfig", "publishSuccess",
  "isPublishDisabled", "publishDisabledReason", "printEntryPhase", "handleStartPublish", "selectedCount",
  "filteredSelectedCount", "lang", "triggerToast", "clientId", "deviceVal", "styleList", "advConfigRef",
] as const satisfies readonly (keyof MainWindowPageValues)[];

export type ModelSpacePrintValue = Pick<MainWindowPageValues, (typeof modelSpacePrintKeys)[number]> & {
  /** A publish is being prepared or runs. */
  isPublishPreparing: boolean;
  /** The progress dialog is up: decorative animations pause. */
  suspendBackgroundAnimations: boolean;
};

const page = createPageContext<ModelSpacePrintValue>("ModelSpacePrintProvider");

export const ModelSpacePrintProvider = page.Provider;
export const useModelSpacePrint = page.usePage;

type ColumnKey = keyof ModelSpacePrintValue["visibleColumns"];
const OPTIONAL_COLUMNS: Array<[ColumnKey, CurrentDocumentTextKey]> = [
  ["frameSize", "colFrameSize"],
  ["ratio", "colScale"],
  ["paper", "colPaper"],
  ["space", "colSpace"],
  ["status", "colStatus"],
];

/** The current-document printing page: the frames of the drawing open in the selected CAD client. */
export function ModelSpacePrintPage() {
  const v = useModelSpacePrint();
  const lang = v.lang;
  const say = (k: CurrentDocumentTextKey, values?: Record<string, string | number>) => cdText(k, lang, values);
  const rows = v.filteredSheets;
  const loading = v.isTableLoading || v.isRefreshing;
  const visibleOptional = OPTIONAL_COLUMNS.filter(([k]) => v.visibleColumns[k]).length;
  const closePanel = useCallback(() => v.setShowAdvConfig(false), [v]);
  const panel = useAdvancedPanelValue({
    open: v.showAdvConfig,
    lang,
    printer: v.deviceVal,
    styleList: v.styleList,
    paperList: v.paperList,
    close: closePanel,
    triggerToast: v.triggerToast,
  });

  const removeSelected = () => {
    const gone = new Set(rows.filter((r) => r.selected).map((r) => r.id));
    if (gone.size === 0) return;
    v.setSheets((all) => all.filter((r) => !gone.has(r.id)));
    v.triggerToast("success", say("removedRows", { count: gone.size }));
  };

  const changePaper = (ids: string[], paper: string, fromMenu: boolean) => {
    if (fromMenu) {
      const before = v.sheets.filter((r) => ids.includes(r.id));
      const after = withHandPaper(before, ids, paper, v.paperList);
      const changed = before.filter((old, i) => {
        const next = after[i]!;
        return next.paperName !== old.paperName || next.scale !== old.scale || next.unmatched !== old.unmatched || next.matchedPaperCanon !== old.matchedPaperCanon;
      });
      v.onRowsPaperChange(ids, paper);
      const text = paperChangeText(changed.map((r) => r.paperName), paper, changed.length, lang);
      if (text) v.triggerToast("success", text);
      return;
    }
    v.onRowsPaperChange(ids, paper);
  };

  const configureInCad = async () => {
    if (!v.clientId) {
      v.triggerToast("warning", say("noClientConnected"));
      return;
    }
    try {
      await openCadPlotDialog(v.clientId);
      v.triggerToast("info", say("openingPlotDialog"));
    } catch (e) {
      console.warn("[currentDocument] the plot dialog did not open", errorText(e));
      v.triggerToast("error", say("plotDialogFailed"));
    }
  };

  return (
    <section className={styles.page} aria-labelledby="current-document-title" data-testid="current-document-page">
      <header className={styles.header}>
        <div className={styles.titleBlock}>
          <h1 id="current-document-title" className={styles.title} title={v.dwgPath || undefined}>
            <FileText size={20} aria-hidden className={styles.titleIcon} />
            <span className={styles.titleText}>{v.dwgTitle || say("noDrawing")}</span>
          </h1>
          <p className={styles.description}>{say("pageDescription")}</p>
        </div>
        <SegmentedControl
          ariaLabel={say("activeDocument")}
          value={v.printMode}
          onChange={(mode) => v.setPrintMode(mode)}
          options={[
            { value: "batch", label: say("activeDocument") },
            { value: "single", label: say("multiDrawing") },
          ]}
        />
      </header>

      <div className={styles.toolbar}>
        <SegmentedControl
          ariaLabel={say("spaceLabel")}
          value={v.spaceFilter === "all" ? "model" : v.spaceFilter}
          onChange={(space) => {
            if (space === v.spaceFilter) return;
            v.setSpaceFilter(space);
            void v.handleRefreshDwg(space);
          }}
          options={[
            { value: "model", label: say("spaceModel") },
            { value: "paper", label: say("spacePaper") },
            { value: "current", label: say("spaceCurrent") },
          ]}
        />
        <span className={styles.counter} aria-live="polite">
          {say("counter", { count: rows.length, selected: v.filteredSelectedCount })}
        </span>
        <span className={styles.spacer} />
        <Button size="md" icon={<Trash2 size={16} aria-hidden />} disabled={v.filteredSelectedCount === 0} onClick={removeSelected}>
          {say("removeSelected", { count: v.filteredSelectedCount })}
        </Button>
        <div className={styles.columnsRoot} data-dropdown-root="true">
          <Button
            size="md"
            icon={<Columns3 size={16} aria-hidden />}
            aria-expanded={v.showColumnCustomizer}
            onClick={() => v.setShowColumnCustomizer((open) => !open)}
          >
            {say("columns")}
          </Button>
          {v.showColumnCustomizer && (
            <div className={styles.columnsPopover} role="group" aria-label={say("columns")}>
              {OPTIONAL_COLUMNS.map(([key, text]) => (
                <Checkbox
                  key={key}
                  checked={v.visibleColumns[key]}
                  disabled={v.visibleColumns[key] && visibleOptional === 1}
                  label={say(text)}
                  onChange={(on) => v.setVisibleColumns((c) => ({ ...c, [key]: on }))}
                />
              ))}
            </div>
          )}
        </div>
        <Button
          size="md"
          icon={<RefreshCw size={16} aria-hidden />}
          busy={v.isRefreshing}
          disabled={v.isRefreshing || v.isTableLoading}
          onClick={() => void v.handleRefreshDwg()}
        >
          {v.isRefreshing ? say("recognizing") : say("rescan")}
        </Button>
      </div>

      {v.hasUnmatchedSheets && !v.isBannerDismissed && (
        <div className={styles.banner} role="status">
          <TriangleAlert size={16} aria-hidden className={styles.bannerIcon} />
          <div className={styles.bannerText}>
            <strong>{v.bannerTitle}</strong>
            <span>{v.bannerDetails}</span>
          </div>
          <Button size="sm" onClick={() => void configureInCad()}>
            {v.bannerBtnText}
          </Button>
          <Button size="sm" variant="ghost" aria-label={say("dismiss")} title={say("dismiss")} icon={<X size={14} aria-hidden />} onClick={() => v.setIsBannerDismissed(true)} />
        </div>
      )}

      {loading ? (
        <div className={styles.state} aria-busy="true">
          <Spinner size={24} />
          <p className={styles.stateTitle}>{say("loadingTitle")}</p>
          <p className={styles.stateText}>{say("loadingDetail")}</p>
        </div>
      ) : rows.length === 0 ? (
        <div className={styles.state}>
          <ScanSearch size={32} strokeWidth={1.5} aria-hidden className={styles.stateIcon} />
          <p className={styles.stateTitle}>{v.sheets.length > 0 ? say("filteredTitle") : say("emptyTitle")}</p>
          <p className={styles.stateText}>{v.sheets.length > 0 ? say("filteredDetail") : say("emptyDetail")}</p>
          <Button variant="primary" icon={<RefreshCw size={16} aria-hidden />} onClick={() => void v.handleRefreshDwg()}>
            {say("recognizeAgain")}
          </Button>
        </div>
      ) : (
        <SheetTable
          rows={rows}
          lang={lang}
          papers={v.paperList}
          columns={v.visibleColumns}
          sortCol={v.sortCol}
          sortAsc={v.sortAsc}
          onSort={v.handleSort}
          isAllSelected={v.isAllSelected}
          onToggleAll={v.toggleSelectAll}
          onToggleRow={v.toggleSelectRow}
          onSelectOnly={v.selectOnlySheet}
          onPaperChange={changePaper}
        />
      )}

      <div className={styles.grow} />
      <PrintCapsule
        lang={lang}
        state={{
          page: "current",
          publishSuccess: v.publishSuccess,
          preparing: v.printEntryPhase === "preparing",
          printing: v.printEntryPhase === "printing",
          disabled: v.isPublishDisabled,
          disabledReason: v.publishDisabledReason,
          selectedCount: v.selectedCount,
        }}
        showAdvConfig={v.showAdvConfig}
        setShowAdvConfig={v.setShowAdvConfig}
        onPublish={() => void v.handleStartPublish()}
        panelRef={v.advConfigRef}
        panel={
          <AdvancedConfigPanelProvider value={panel}>
            <AdvancedConfigPanelContent />
          </AdvancedConfigPanelProvider>
        }
      />
    </section>
  );
}
