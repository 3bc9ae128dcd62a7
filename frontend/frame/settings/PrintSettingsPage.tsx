import { Check } from "lucide-react";
import { useEffect, useMemo, useSyncExternalStore } from "react";

import { SegmentedControl } from "../widgets/fields";
import { Select, type SelectOption } from "../widgets/Select";
import { Spinner } from "../widgets/Spinner";
import { printSettingsAutosave, usePrintPreferencesStore, useCadPrintResourceStore, type OutputMode } from "../../workspace";
import { OutputFolderField } from "./OutputFolderField";
import { paperLabel } from "./printDefaultsChoice";
import { useSystemSettingsContext } from "./settingsContext";
import { settingsT } from "./settingsTexts";
import styles from "./settingsPages.module.css";

const withCurrent = (names: readonly string[], current: string): SelectOption[] => {
  const options = names.map((n) => ({ value: n, label: n }));
  return current && !names.includes(current) ? [{ value: current, label: current }, ...options] : options;
};

function AutosaveLine({ t }: { t: ReturnType<typeof settingsT> }) {
  const { status, error } = useSyncExternalStore(printSettingsAutosave.subscribe, printSettingsAutosave.getSnapshot);
  if (status === "idle") return null;
  const text =
    status === "saved"
      ? t("printSettingsAutosaveSaved")
      : status === "retrying"
        ? t("printSettingsAutosaveRetrying")
        : status === "invalid"
          ? t("printSettingsAutosaveValidationFailed")
          : t("printSettingsAutosaveSaving");
  const busy = status === "pending" || status === "saving";
  return (
    <p role="status" aria-live="polite" className={styles.autosave} data-status={status} title={error ?? undefined}>
      {busy ? <Spinner size={12} /> : status === "saved" ? <Check size={14} aria-hidden /> : null}
      <span>{text}</span>
    </p>
  );
}

/** The default printer, paper, plot style, output folder and output mode, saved as they change. */
export function PrintSettingsPage() {
  const ctx = useSystemSettingsContext();
  const t = settingsT(ctx.lang);
  const printer = usePrintPreferencesStore((s) => s.deviceVal);
  const paper = usePrintPreferencesStore((s) => s.defaultPaperSize);
  const style = usePrintPreferencesStore((s) => s.styleVal);
  const outputMode = usePrintPreferencesStore((s) => s.outputMode);
  const printers = useCadPrintResourceStore((s) => s.printerList);
  const papers = useCadPrintResourceStore((s) => s.paperList);
  const plotStyles = useCadPrintResourceStore((s) => s.styleList);

  // Leaving the page sends what is still waiting.
  useEffect(() => () => printSettingsAutosave.flush(), []);

  const paperOptions = useMemo(() => {
    const options = papers.map((p) => ({ value: p.canonicalName, label: p.localeName || p.canonicalName }));
    return paper && !papers.some((p) => p.canonicalName === paper) ? [{ value: paper, label: paperLabel(papers, paper) }, ...options] : options;
  }, [papers, paper]);

  if (ctx.isPrintSettingsInitializing) {
    return (
      <div className={styles.loading} role="status" aria-live="polite">
        <Spinner size={24} />
        <span>{t("printSettingsLoading")}</span>
      </div>
    );
  }

  const choosePrinter = (name: string) => {
    if (name === usePrintPreferencesStore.getState().deviceVal) return;
    usePrintPreferencesStore.getState().setDeviceVal(name);
    ctx.onPrinterChange(name);
  };
  const choosePaper = (name: string) => {
    usePrintPreferencesStore.getState().setDefaultPaperSize(name);
    ctx.onPaperChange(name);
    printSettingsAutosave.enqueue({ paper: name });
  };
  const chooseStyle = (name: string) => {
    usePrintPreferencesStore.getState().setStyleVal(name);
    ctx.onStyleChange(name);
    printSettingsAutosave.enqueue({ style: name });
  };
  const chooseMode = (mode: OutputMode) => {
    usePrintPreferencesStore.getState().setOutputMode(mode);
    printSettingsAutosave.enqueue({ outputMode: mode });
  };

  return (
    <div className={styles.form}>
      <header className={styles.pageHeader}>
        <h2 className={styles.pageTitle}>{t("printSettingsTitle")}</h2>
        <p className={styles.pageDescription}>{t("printSettingsDesc")}</p>
      </header>

      <OutputFolderField t={t} triggerToast={ctx.triggerToast} onSaveDirChange={ctx.onSaveDirChange} />

      <div className={styles.field}>
        <span className={styles.label} id="settings-printer-label">
          {t("labelPrinterSelection")}
        </span>
        {printers.length === 0 && <p className={styles.hint}>{t("printSettingsNoPrinters")}</p>}
        <Select ariaLabel={t("labelPrinterSelection")} value={printer} options={withCurrent(printers, printer)} onChange={choosePrinter} />
      </div>

      <div className={styles.field}>
        <span className={styles.label}>
          {t("labelDefaultPaper")}
          {ctx.isPaperListLoading && <Spinner size={12} label={t("printSettingsLoading")} />}
        </span>
        {!ctx.isPaperListLoading && papers.length === 0 && <p className={styles.hint}>{t("printSettingsNoPapers")}</p>}
        <Select
          ariaLabel={t("labelDefaultPaper")}
          value={paper}
          options={paperOptions}
          disabled={ctx.isPaperListLoading}
          onChange={choosePaper}
        />
      </div>

      <div className={styles.field}>
        <span className={styles.label}>{t("labelPlotStyle")}</span>
        {plotStyles.length === 0 && <p className={styles.hint}>{t("printSettingsNoStyles")}</p>}
        <Select ariaLabel={t("labelPlotStyle")} value={style} options={withCurrent(plotStyles, style)} onChange={chooseStyle} />
      </div>

      <div className={styles.field}>
        <span className={styles.label}>{t("labelOutputMode")}</span>
        <SegmentedControl<OutputMode>
          ariaLabel={t("labelOutputMode")}
          value={outputMode}
          options={[
            { value: "single", label: t("modeSingle") },
            { value: "merge", label: t("modeMerge") },
          ]}
          onChange={chooseMode}
        />
      </div>

      <AutosaveLine t={t} />
    </div>
  );
}
