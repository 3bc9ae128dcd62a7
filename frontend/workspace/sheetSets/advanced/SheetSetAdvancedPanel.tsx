import { Plus, RotateCcw, X } from "lucide-react";
import { useEffect, useState } from "react";

import { useAppUIStore } from "../../../frame/appearance/appUIStore";
import { useTranslation } from "../../../frame/messages/translate";
import { Button } from "../../../frame/widgets/Button";
import { Select } from "../../../frame/widgets/Select";
import { TextField } from "../../../frame/widgets/fields";
import { builtInRuleText, rulesForOutputMode, useNamingModalStore } from "../../../naming";
import { preferencesService } from "../../../plot/preferences";
import type { PaperRecord } from "../../../plot/types";
import { useCadPrintResourceStore } from "../../preferences/cadPrintResourceStore";
import type { NamingRule, OutputMode } from "../../preferences/namingRule";
import { usePrintPreferencesStore } from "../../preferences/printPreferencesStore";
import { ACTIVE_NAMING_RULE_KEY, typedScaleDenominator } from "../sheetSetPlotPreset";
import { INHERIT_LAYOUT, useSheetSetPlotSettingsStore, type Orientation, type ScaleUnits } from "../sheetSetPlotSettingsStore";
import { paperLabel, presetWithKnownPaper, valueLabel, type NamingScope } from "./advancedPanelRules";
import styles from "./SheetSetAdvancedPanel.module.css";
import { usePaperSizes, useStoredPreset } from "./useAdvancedPanelReads";

export interface SheetSetAdvancedPanelProps {
  show: boolean;
  onShowChange(show: boolean): void;
  namingScope?: NamingScope;
}

const saveActiveRule = (id: string) => void preferencesService.setUserPref(ACTIVE_NAMING_RULE_KEY, id).catch(() => {});

/** The plot settings of a sheet-set run; mounted with the page, shown on demand. */
export function SheetSetAdvancedPanel({ show, onShowChange, namingScope = "dst" }: SheetSetAdvancedPanelProps) {
  const { t, locale } = useTranslation();
  const s = useSheetSetPlotSettingsStore();
  const clientId = useAppUIStore((u) => u.clientId);
  const printers = useCadPrintResourceStore((r) => r.printerList);
  const styleList = useCadPrintResourceStore((r) => r.styleList);
  const pool = usePrintPreferencesStore((p) => p.namingRulesPool);
  const defaultRuleId = usePrintPreferencesStore((p) => p.defaultNamingRuleIds.sheetset);
  const toast = (type: string, message: string) => useAppUIStore.getState().triggerToast(type, message);
  // Each opening looks for the stored preset in the background.
  const stored = useStoredPreset(show);
  const preset = stored.preset;
  const [applyingPreset, setApplyingPreset] = useState(false);
  const presetBusy = stored.loading || applyingPreset;
  const papersOf = usePaperSizes(clientId);

  const rules = rulesForOutputMode(pool, s.outputMode, "sheetset") as NamingRule[];
  const shownRule = rules.find((r) => r.id === defaultRuleId) ?? rules[0];

  // The run uses the rule the panel shows, also while the panel is hidden.
  useEffect(() => {
    if (namingScope === "none" || !shownRule || shownRule.id === s.activeNamingRuleId) return;
    s.setActiveNamingRuleId(shownRule.id);
    saveActiveRule(shownRule.id);
  }, [namingScope, shownRule, s]);

  const labels = { inheritLayout: t("sheetsetAdvanced.values.inheritLayout"), unselected: t("sheetsetAdvanced.values.unselected") };
  const announce = (field: string, previous: string, next: string) =>
    toast("success", t("sheetsetAdvanced.optionChanged", { setting: field, previous, next }));
  const papers = s.printer === INHERIT_LAYOUT ? [] : s.papersByPrinter[s.printer] ?? [];

  const changePrinter = async (printer: string) => {
    if (printer === s.printer) return;
    announce(t("sheetsetAdvanced.fields.printer"), valueLabel(s.printer, labels), valueLabel(printer, labels));
    s.setPrinter(printer);
    if (printer === INHERIT_LAYOUT) return;
    let list: PaperRecord[] = [];
    try {
      list = await papersOf(printer);
    } catch {
      list = [];
    }
    // Another printer chosen meanwhile: this list is not the one on screen.
    if (useSheetSetPlotSettingsStore.getState().printer !== printer) return;
    const first = list[0];
    if (first) useSheetSetPlotSettingsStore.getState().setPaper(first.canonicalName);
    else toast("warning", t("sheetsetAdvanced.noPaperSizes"));
  };

  const ruleName = (rule: NamingRule | undefined) => (rule ? builtInRuleText(rule, locale).name : "");
  const chooseRule = (id: string) => {
    if (id === s.activeNamingRuleId) return;
    announce(t("sheetsetAdvanced.fields.namingRule"), ruleName(pool.find((r) => r.id === s.activeNamingRuleId)) || labels.unselected, ruleName(pool.find((r) => r.id === id)));
    s.setActiveNamingRuleId(id);
    void usePrintPreferencesStore.getState().setDefaultNamingRule("sheetset", id);
  };

  const addRule = () => {
    onShowChange(false);
    useNamingModalStore.getState().openCreate({
      publishTarget: "sheetset",
      onCreated: (rule) => {
        useSheetSetPlotSettingsStore.getState().setActiveNamingRuleId(rule.id);
        void usePrintPreferencesStore.getState().setDefaultNamingRule("sheetset", rule.id);
      },
    });
  };

  const loadPrevious = async () => {
    if (!preset) return;
    setApplyingPreset(true);
    try {
      const list = preset.printer === INHERIT_LAYOUT ? null : await papersOf(preset.printer);
      const next = presetWithKnownPaper(preset, list);
      useSheetSetPlotSettingsStore.getState().applyPreset(next);
      if (next.activeNamingRuleId) saveActiveRule(next.activeNamingRuleId);
      toast("success", t("sheetsetAdvanced.previousLoaded"));
    } catch {
      toast("warning", t("sheetsetAdvanced.previousInvalid"));
    } finally {
      setApplyingPreset(false);
    }
  };

  if (!show) return null;

  const modeLabel = (mode: OutputMode) => (mode === "merge" ? t("modeMergePage") : t("modeSinglePage"));
  const unitsLabel = (u: ScaleUnits) => (u === INHERIT_LAYOUT ? t("sheetSetAdvancedOptions.followLayoutUnits") : t(`sheetsetAdvanced.values.${u}`));
  const orientationLabel = (o: Orientation) => (o === INHERIT_LAYOUT ? labels.inheritLayout : t(`sheetsetAdvanced.values.${o}`));

  return (
    <section className={styles.panel} role="dialog" aria-labelledby="sheetset-advanced-title" data-testid="sheetset-advanced-panel">
      <header className={styles.header}>
        <h2 id="sheetset-advanced-title" className={styles.title}>
          {t("sheetSetAdvancedOptions.title")}
        </h2>
        <div className={styles.headerTools}>
          <Button
            size="sm"
            icon={<RotateCcw size={14} aria-hidden />}
            busy={presetBusy}
            disabled={!preset || presetBusy}
            title={preset ? t("sheetsetAdvanced.loadPreviousTitle") : t("sheetsetAdvanced.previousMissing")}
            onClick={() => void loadPrevious()}
          >
            {presetBusy ? t("sheetsetAdvanced.loadingPrevious") : t("sheetsetAdvanced.loadPrevious")}
          </Button>
          <Button variant="ghost" size="sm" icon={<X size={16} aria-hidden />} aria-label={t("sheetSetAdvancedOptions.close")} title={t("sheetSetAdvancedOptions.close")} onClick={() => onShowChange(false)} />
        </div>
      </header>
      <div className={styles.fields}>
        <label className={styles.field}>
          <span className={styles.label}>{t("sheetsetAdvanced.fields.printer")}</span>
          <Select
            ariaLabel={t("sheetsetAdvanced.fields.printer")}
            value={s.printer}
            options={[{ value: INHERIT_LAYOUT, label: labels.inheritLayout }, ...printers.map((p) => ({ value: p, label: p }))]}
            onChange={(v) => void changePrinter(v)}
          />
        </label>
        <label className={styles.field}>
          <span className={styles.label}>{t("sheetsetAdvanced.fields.paper")}</span>
          <Select
            ariaLabel={t("sheetsetAdvanced.fields.paper")}
            value={s.paper}
            disabled={s.printer === INHERIT_LAYOUT}
            error={s.printer !== INHERIT_LAYOUT && s.paper === ""}
            placeholder={s.printer === INHERIT_LAYOUT ? labels.inheritLayout : labels.unselected}
            options={papers.map((p) => ({ value: p.canonicalName, label: p.localeName || p.canonicalName }))}
            onChange={(v) => {
              if (v === s.paper) return;
              announce(t("sheetsetAdvanced.fields.paper"), valueLabel(s.paper, labels, paperLabel(papers)), valueLabel(v, labels, paperLabel(papers)));
              s.setPaper(v);
            }}
          />
        </label>
        <label className={styles.field}>
          <span className={styles.label}>{t("sheetsetAdvanced.fields.style")}</span>
          <Select
            ariaLabel={t("sheetsetAdvanced.fields.style")}
            value={s.style}
            options={[{ value: INHERIT_LAYOUT, label: labels.inheritLayout }, ...styleList.map((p) => ({ value: p, label: p }))]}
            onChange={(v) => {
              if (v === s.style) return;
              announce(t("sheetsetAdvanced.fields.style"), valueLabel(s.style, labels), valueLabel(v, labels));
              s.setStyle(v);
            }}
          />
        </label>
        <div className={styles.field}>
          <span className={styles.label}>{t("sheetSetAdvancedOptions.layoutScale")}</span>
          <div className={styles.scaleRow}>
            <div className={styles.segment} role="radiogroup" aria-label={t("sheetSetAdvancedOptions.layoutScale")}>
              {(["inheritLayout", "custom"] as const).map((mode) => (
                <button key={mode} type="button" role="radio" aria-checked={s.scaleMode === mode} onClick={() => s.setScaleMode(mode)}>
                  {mode === "custom" ? t("sheetSetAdvancedOptions.manualScale") : t("sheetSetAdvancedOptions.followLayout")}
                </button>
              ))}
            </div>
            {s.scaleMode === "custom" && (
              <span className={styles.scaleField}>
                <span aria-hidden>1 :</span>
                <TextField
                  aria-label={t("sheetSetAdvancedOptions.scaleDenominator")}
                  className={styles.denominator}
                  inputMode="decimal"
                  value={String(s.scaleDenominator)}
                  onChange={(e) => s.setScaleDenominator(typedScaleDenominator(e.target.value))}
                />
              </span>
            )}
          </div>
        </div>
        <div className={styles.pair}>
          <label className={styles.field}>
            <span className={styles.label}>{t("sheetsetAdvanced.fields.scaleUnits")}</span>
            <Select
              ariaLabel={t("sheetsetAdvanced.fields.scaleUnits")}
              value={s.scaleUnits}
              options={(["inheritLayout", "millimeters", "inches"] as const).map((u) => ({ value: u, label: unitsLabel(u) }))}
              onChange={(v) => {
                if (v === s.scaleUnits) return;
                announce(t("sheetsetAdvanced.fields.scaleUnits"), unitsLabel(s.scaleUnits), unitsLabel(v));
                s.setScaleUnits(v);
              }}
            />
          </label>
          <label className={styles.field}>
            <span className={styles.label}>{t("sheetsetAdvanced.fields.orientation")}</span>
            <Select
              ariaLabel={t("sheetsetAdvanced.fields.orientation")}
              value={s.orientation}
              options={(["inheritLayout", "landscape", "portrait"] as const).map((o) => ({ value: o, label: orientationLabel(o) }))}
              onChange={(v) => {
                if (v === s.orientation) return;
                announce(t("sheetsetAdvanced.fields.orientation"), orientationLabel(s.orientation), orientationLabel(v));
                s.setOrientation(v);
              }}
            />
          </label>
        </div>
        <div className={styles.field}>
          <span className={styles.label}>{t("lblMergeMode")}</span>
          <div className={styles.segment} role="radiogroup" aria-label={t("lblMergeMode")}>
            {(["single", "merge"] as const).map((mode) => (
              <button
                key={mode}
                type="button"
                role="radio"
                aria-checked={s.outputMode === mode}
                onClick={() => {
                  if (mode === s.outputMode) return;
                  announce(t("lblMergeMode"), modeLabel(s.outputMode), modeLabel(mode));
                  s.setOutputMode(mode);
                }}
              >
                {modeLabel(mode)}
              </button>
            ))}
          </div>
        </div>
        {namingScope !== "none" && (
          <label className={styles.field}>
            <span className={styles.label}>{namingScope === "mixed" ? t("sheetsetDwg.onlyDstNaming") : t("sheetsetAdvanced.fields.namingRule")}</span>
            <div className={styles.ruleRow}>
              <Select
                ariaLabel={t("sheetsetAdvanced.fields.namingRule")}
                value={shownRule?.id ?? ""}
                placeholder={t("sheetSetAdvancedOptions.selectRule")}
                options={rules.map((r) => ({
                  value: r.id,
                  label: ruleName(r),
                  description:
                    (s.outputMode === "merge" ? r.mergeFormula : r.formula) ||
                    (s.outputMode === "merge" ? t("sheetSetAdvancedOptions.mergedNamingMissing") : t("sheetSetAdvancedOptions.singleNamingMissing")),
                }))}
                onChange={chooseRule}
              />
              <Button size="sm" icon={<Plus size={14} aria-hidden />} onClick={addRule}>
                {t("advancedOptions.addRule")}
              </Button>
            </div>
          </label>
        )}
      </div>
    </section>
  );
}
