import { Braces, TriangleAlert, X } from "lucide-react";
import { useCallback, useEffect, useId, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";

import { useGlobalModal } from "../../frame/mainWindow";
import { localeFromShortCode } from "../../frame/messages/locale";
import { translate } from "../../frame/messages/translate";
import { validateNamingExpression, scopeMismatchTokens } from "../engine/validation";
import { NamingConfigModalProvider } from "../variables/NamingConfigModalProvider";
import { VariableLibrary } from "../variables/VariableLibrary";
import { FormulaField, type FormulaFieldHandle } from "./FormulaField";
import { useNamingModalStore, type FormulaField as FieldName } from "./namingModalStore";
import { buildOutputPreview } from "./outputPreview";
import { saveNamingRule } from "./saveRule";
import { insertToken, type TextSelection } from "./tokenInsertion";
import styles from "./NamingConfigModal.module.css";

const fieldKeys = {
  path: "rulePathFormula",
  formula: "ruleFormula",
  mergePath: "ruleMergePathFormula",
  mergeFormula: "ruleMergeFormula",
  mergeLabel: "ruleMergeLabelFormula",
} as const;

const DRAWER_DEFAULT = 360;
const DRAWER_MIN = 280;

/** The drawer width within 280 and min(560, max(280, dialog width − 440)). */
export function clampDrawerWidth(width: number, dialogWidth: number): number {
  const max = Math.min(560, Math.max(DRAWER_MIN, dialogWidth - 440));
  return Math.max(DRAWER_MIN, Math.min(width, max));
}

/** The naming rule editor, shown while its store says so; a member of the dialog layer. */
export function NamingConfigModal() {
  const open = useNamingModalStore((s) => s.showNamingConfigModal);
  return open ? <EditorDialog /> : null;
}

function EditorDialog() {
  const { lang, triggerToast, clientId } = useGlobalModal();
  const locale = localeFromShortCode(lang);
  const store = useNamingModalStore();
  const t = useCallback((key: string, values?: Record<string, string | number>) => translate(locale, "common", key, values), [locale]);
  const language = locale === "en-US" ? "en" : locale === "zh-TW" ? "zht" : "zh";
  const titleId = useId();
  const dialogRef = useRef<HTMLDivElement | null>(null);
  const fields = useRef<Partial<Record<FieldName, FormulaFieldHandle | null>>>({});
  const selections = useRef<Partial<Record<FieldName, TextSelection>>>({});
  const pendingFocus = useRef<{ field: FieldName; caret: number } | null>(null);
  const [drawerWidth, setDrawerWidth] = useState(DRAWER_DEFAULT);
  const [saving, setSaving] = useState(false);

  useEffect(() => useNamingModalStore.getState().fetchVariables(), []);
  useEffect(() => {
    const next = pendingFocus.current;
    if (!next) return;
    pendingFocus.current = null;
    fields.current[next.field]?.focusAt(next.caret);
  });

  const target = store.rulePublishTarget;
  const tab = store.activeModalTab;
  const mismatch = scopeMismatchTokens(
    [store.rulePathFormula, store.ruleFormula, store.ruleMergePathFormula, store.ruleMergeFormula, store.ruleMergeLabelFormula],
    target,
  );

  const onInsertVariable = (token: string) => {
    const field = useNamingModalStore.getState().activeFormulaField;
    if (!field) return;
    const key = fieldKeys[field];
    const value = useNamingModalStore.getState()[key];
    const selection = fields.current[field]?.liveSelection() ?? selections.current[field] ?? { start: value.length, end: value.length };
    const inserted = insertToken(field, value, selection, token);
    useNamingModalStore.setState({ [key]: inserted.text } as never);
    selections.current[field] = { start: inserted.caret, end: inserted.caret };
    pendingFocus.current = { field, caret: inserted.caret };
  };

  const activate = (field: FieldName) => useNamingModalStore.setState({ activeFormulaField: field, showVariableSelector: true });

  const folderError = (formula: string) => {
    const check = validateNamingExpression(formula.trim(), language);
    return formula.trim() && !check.isValid ? check.message : undefined;
  };

  const formulaField = (field: FieldName, label: string, placeholder: string, hint?: string, validated = false) => {
    const value = store[fieldKeys[field]];
    return (
      <FormulaField
        ref={(handle) => { fields.current[field] = handle; }}
        id={`naming-${field}`}
        label={label}
        hint={hint}
        placeholder={placeholder}
        value={value}
        active={store.activeFormulaField === field}
        activeLabel={t("namingModal.activeInput")}
        clearLabel={t("namingModal.clearField", { field: label })}
        error={validated ? folderError(value) : undefined}
        variables={store.allVariables}
        onChange={(text) => useNamingModalStore.setState({ [fieldKeys[field]]: text } as never)}
        onActivate={() => activate(field)}
        onSelection={(selection) => { selections.current[field] = selection; }}
      />
    );
  };

  const save = async () => {
    if (saving) return;
    setSaving(true);
    try {
      const outcome = await saveNamingRule(useNamingModalStore.getState(), locale);
      if (!outcome.saved) {
        if (outcome.switchTab) store.setActiveModalTab(outcome.switchTab);
        triggerToast(outcome.toast.type, outcome.toast.message);
        return;
      }
      if (outcome.created) store.completeCreate(outcome.rule);
      for (const toast of outcome.toasts) triggerToast(toast.type, toast.message);
      store.close();
    } finally {
      setSaving(false);
    }
  };

  const preview = buildOutputPreview({
    tab,
    pathFormula: tab === "single" ? store.rulePathFormula : store.ruleMergePathFormula,
    fileFormula: tab === "single" ? store.ruleFormula : store.ruleMergeFormula,
    labelFormula: store.ruleMergeLabelFormula,
    fallback: store.ruleFallback,
    locale,
  });

  const resizeBy = (e: KeyboardEvent) => {
    const width = dialogRef.current?.getBoundingClientRect().width ?? 960;
    if (e.key === "ArrowLeft") setDrawerWidth((w) => clampDrawerWidth(w + 16, width));
    if (e.key === "ArrowRight") setDrawerWidth((w) => clampDrawerWidth(w - 16, width));
  };
  const startDrag = (e: PointerEvent) => {
    if (window.innerWidth <= 900) return;
    const startX = e.clientX;
    const startWidth = drawerWidth;
    const width = dialogRef.current?.getBoundingClientRect().width ?? 960;
    const move = (m: globalThis.PointerEvent) => setDrawerWidth(clampDrawerWidth(startWidth + (startX - m.clientX), width));
    const up = () => { window.removeEventListener("pointermove", move); window.removeEventListener("pointerup", up); };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const isModel = target === "model";
  return (
    <div className={styles.backdrop} onMouseDown={(e) => e.target === e.currentTarget && store.close()}>
      <div ref={dialogRef} role="dialog" aria-modal="true" aria-labelledby={titleId} className={styles.dialog}>
        <header className={styles.header}>
          <div className={styles.headerText}>
            <h2 id={titleId} className={styles.title}>{t("namingConfigTitle")}</h2>
            <p className={styles.description}>{t("namingConfigDesc")}</p>
          </div>
          <button type="button" className={styles.secondary} aria-pressed={store.showVariableSelector}
            onClick={() => store.setShowVariableSelector(!store.showVariableSelector)}>
            <Braces size={14} aria-hidden /> {t("namingModal.variables")}
          </button>
          <button type="button" className={styles.icon} aria-label={t("cad.close")} title={t("cad.close")} onClick={() => store.close()}>
            <X size={16} aria-hidden />
          </button>
        </header>
        <div className={styles.content}>
          <div className={styles.form}>
            <TextField id="naming-name" label={t("ruleTemplateName")} placeholder={t("ruleTemplatePlaceholder")} value={store.ruleName}
              clearLabel={t("clearName")} onChange={store.setRuleName} />
            <TextField id="naming-description" label={t("namingModal.description")} placeholder={t("namingModal.descriptionPlaceholder")}
              value={store.ruleDescription} clearLabel={t("namingModal.clearDescription")} onChange={store.setRuleDescription} />
            {mismatch.length > 0 && (
              <div className={styles.banner} role="status">
                <TriangleAlert size={16} aria-hidden /> {t("namingModal.scopeWarning", { variables: mismatch.join(", ") })}
              </div>
            )}
            <div className={styles.modeRow}>
              <span className={styles.fieldLabel}>{t("lblMergeMode")}</span>
              <div className={styles.segment} role="radiogroup" aria-label={t("lblMergeMode")}>
                {(["single", "merge"] as const).map((mode) => (
                  <button key={mode} type="button" role="radio" aria-checked={tab === mode}
                    onClick={() => useNamingModalStore.setState({ activeModalTab: mode, activeFormulaField: mode === "single" ? "formula" : "mergeFormula" })}>
                    {mode === "single" ? t("namingModal.singleMode") : t("namingModal.mergedMode")}
                  </button>
                ))}
              </div>
              <p className={styles.hint}>{t("namingModal.variableInsertionHint")}</p>
            </div>
            <section className={styles.group}>
              <div className={styles.groupHeader}>
                <span>{tab === "single" ? t("namingModal.singleFormulaSet") : t("namingModal.mergeFormulaSet")}</span>
                <span className={styles.groupCount}>{t("namingModal.expressionCount", { count: tab === "single" ? 2 : 3 })}</span>
              </div>
              {tab === "single" ? (
                <>
                  {formulaField("path", t("savePathExpression"), t("namingModal.mergedSavePathPlaceholder"), t("namingModal.saveFolderHint"), true)}
                  {formulaField("formula", t("namingFormulaEditor"),
                    isModel ? t("namingModal.modelPageNamePlaceholder") : t("namingModal.sheetsetPdfNamePlaceholder"), t("namingModal.pdfFilenameHint"))}
                </>
              ) : (
                <>
                  {!isModel && (
                    <label className={styles.checkbox}>
                      <input type="checkbox" checked={store.ruleRootSheetsAsSingle} onChange={(e) => store.setRuleRootSheetsAsSingle(e.target.checked)} />
                      <span>
                        <strong>{t("namingModal.rootSheetsAsSingle")}</strong>
                        <span className={styles.hint}>{t("namingModal.rootSheetsAsSingleDescription")}</span>
                      </span>
                    </label>
                  )}
                  {formulaField("mergePath", t("namingModal.mergedSavePath"), t("namingModal.mergedSavePathPlaceholder"), t("namingModal.saveFolderHint"), true)}
                  {formulaField("mergeFormula", t("namingModal.mergedPdfName"),
                    isModel ? t("namingModal.mergedPdfNamePlaceholder") : t("namingModal.sheetsetMergedPdfNamePlaceholder"))}
                  {formulaField("mergeLabel", t("namingModal.mergedPageLabel"),
                    isModel ? t("namingModal.mergedPageLabelPlaceholder") : t("namingModal.sheetsetPdfNamePlaceholder"), t("namingModal.pageNameHint"))}
                </>
              )}
            </section>
            <section className={styles.preview} aria-label={t("simulatedResult")}>
              <div className={styles.previewTitle}>{t("simulatedResult")}</div>
              <div className={styles.tree} data-testid="naming-preview">
                {preview.map((line, i) => {
                  const indent = { paddingLeft: `${16 * ("depth" in line ? line.depth : 0)}px` };
                  switch (line.kind) {
                    case "root":
                      return <div key={i}>{t("namingModal.outputRoot")} /</div>;
                    case "folder":
                      return <div key={i} style={indent}>├── {line.name} /</div>;
                    case "missingFile":
                      return <div key={i} style={indent} className={styles.missing}>
                        └── {line.tab === "single" ? t("formulaNotConfigured") : t("namingModal.mergedNameNotConfigured")}
                      </div>;
                    case "file":
                      return <div key={i} style={indent}>{line.last ? "└──" : "├──"} {line.name}</div>;
                    case "page":
                      return <div key={i} style={indent}>{line.last ? "└──" : "├──"} {t("namingModal.previewPage", { page: line.page })} {line.label}</div>;
                  }
                })}
              </div>
            </section>
          </div>
          {store.showVariableSelector && (
            <aside className={styles.drawer} style={{ width: `${drawerWidth}px` }}>
              <div role="separator" aria-orientation="vertical" aria-label={t("namingModal.resizeLibrary")} tabIndex={0}
                aria-valuenow={drawerWidth} className={styles.grip} onPointerDown={startDrag} onKeyDown={resizeBy}
                onDoubleClick={() => setDrawerWidth(DRAWER_DEFAULT)} />
              <NamingConfigModalProvider value={{
                lang: locale,
                t,
                sysSearch: store.sysSearch,
                setSysSearch: store.setSysSearch,
                activeVariableTab: store.activeVariableTab,
                setActiveVariableTab: store.setActiveVariableTab,
                selectedBlockId: store.selectedBlockId,
                setSelectedBlockId: store.setSelectedBlockId,
                onInsertVariable,
                variableCategories: store.variableCategories,
                allVariables: store.allVariables,
                variablesLoading: store.variablesLoading,
                publishTarget: target,
                clientId,
              }}>
                <VariableLibrary />
              </NamingConfigModalProvider>
            </aside>
          )}
        </div>
        <footer className={styles.footer}>
          <button type="button" className={styles.secondary} onClick={() => store.close()}>{t("btnCancel")}</button>
          <button type="button" className={styles.primary} disabled={saving} aria-busy={saving} onClick={() => void save()}>{t("btnSaveRule")}</button>
        </footer>
      </div>
    </div>
  );
}

function TextField(props: { id: string; label: string; placeholder: string; value: string; clearLabel: string; onChange(v: string): void }) {
  return (
    <div className={styles.field}>
      <label htmlFor={props.id} className={styles.fieldLabel}>{props.label}</label>
      <div className={styles.textBox}>
        <input id={props.id} className={styles.textInput} value={props.value} placeholder={props.placeholder} onChange={(e) => props.onChange(e.target.value)} />
        {props.value && (
          <button type="button" className={styles.clearButton} aria-label={props.clearLabel} title={props.clearLabel} onClick={() => props.onChange("")}>
            <X size={12} aria-hidden />
          </button>
        )}
      </div>
    </div>
  );
}
