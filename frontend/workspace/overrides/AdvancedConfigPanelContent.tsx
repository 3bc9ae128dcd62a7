import { X } from "lucide-react";
import { useCallback, useEffect, useMemo, useState } from "react";

import { createRequiredContext } from "../../frame/lib/requiredContext";
import { localeFromShortCode } from "../../frame/messages/locale";
import { translate } from "../../frame/messages/translate";
import { builtInRuleText, ruleVariableWarnings, useNamingModalStore } from "../../naming";
import type { PaperRecord } from "../../plot/types";
import { printSettingsAutosave } from "../preferences/autosaveInstance";
import type { NamingRule, OutputMode } from "../preferences/namingRule";
import { usePrintPreferencesStore } from "../preferences/printPreferencesStore";
import { fileFormulaFor, modelRulesFor, paperOptionsOf, ruleAfterModeChange, styleOptionsOf } from "./overrideOptions";
import { PAPER_FOLLOW, STYLE_FOLLOW, usePublishOverrideStore } from "./publishOverrideStore";
import { overrideText } from "./texts";
import { PanelDropdown } from "./PanelDropdown";
import styles from "./AdvancedConfigPanel.module.css";

export interface AdvancedConfigPanelValue {
  open: boolean;
  /** Short language code: "en", "zh" or "zht". */
  lang: string;
  printer: string;
  selectedStyle: string;
  selectedPaper: string;
  activeRuleId: string;
  namingRule: string;
  rulePool: readonly NamingRule[];
  outputMode: OutputMode;
  styleList: readonly string[];
  paperList: readonly PaperRecord[];
  close(): void;
  triggerToast(type: string, message: string): void;
}

const panelContext = createRequiredContext<AdvancedConfigPanelValue>(
  "AdvancedConfigPanelContext.Provider",
  "AdvancedConfigPanelContent must be used within AdvancedConfigPanelContext.Provider",
);
export const AdvancedConfigPanelProvider = panelContext.Provider;
export const useAdvancedConfigPanel = panelContext.useRequired;

type MenuName = "style" | "paper" | "rule";

/** Overrides for the coming publishes: style, paper, naming rule and PDF output mode. */
export function AdvancedConfigPanelContent() {
  const ctx = useAdvancedConfigPanel();
  const { lang } = ctx;
  const locale = localeFromShortCode(lang);
  const t = useCallback(
    (key: Parameters<typeof translate>[2], values?: Record<string, string | number>) => translate(locale, "common", key as never, values),
    [locale],
  );
  const o = (key: Parameters<typeof overrideText>[0], values?: Record<string, string | number>) => overrideText(key, lang, values);
  const [menu, setMenu] = useState<MenuName | null>(null);

  // A press outside every drop-down closes the open one.
  useEffect(() => {
    if (!menu) return;
    const onPress = (e: Event) => {
      if (!(e.target instanceof Element) || !e.target.closest("[data-dropdown-root]")) setMenu(null);
    };
    document.addEventListener("pointerdown", onPress, true);
    return () => document.removeEventListener("pointerdown", onPress, true);
  }, [menu]);
  useEffect(() => {
    if (!ctx.open) setMenu(null);
  }, [ctx.open]);

  const styleOptions = useMemo(() => styleOptionsOf(ctx.styleList, t("advancedOptions.followSystem")), [ctx.styleList, t]);
  const paperOptions = useMemo(() => paperOptionsOf(ctx.paperList, t("advancedOptions.followMatch")), [ctx.paperList, t]);
  const rules = modelRulesFor(ctx.rulePool, ctx.outputMode);
  const activeRule = rules.find((r) => r.id === ctx.activeRuleId);
  const ruleName = (rule: NamingRule | undefined) => (rule ? builtInRuleText(rule, locale).name : "");
  const labelOf = (options: readonly { value: string; label: string }[], value: string) => options.find((x) => x.value === value)?.label ?? value;

  const chooseStyle = (value: string) => {
    const from = labelOf(styleOptions, ctx.selectedStyle);
    usePublishOverrideStore.getState().setStyleOverride(value);
    ctx.triggerToast(
      "success",
      o("styleChanged", { from, to: labelOf(styleOptions, value) }) + o(value === STYLE_FOLLOW ? "styleFollow" : "styleOverride"),
    );
  };
  const choosePaper = (value: string) => {
    const from = labelOf(paperOptions, ctx.selectedPaper);
    usePublishOverrideStore.getState().setPaperOverride(value);
    ctx.triggerToast(
      "success",
      o("paperChanged", { from, to: labelOf(paperOptions, value) }) + o(value === PAPER_FOLLOW ? "paperFollow" : "paperOverride"),
    );
  };
  const chooseRule = (id: string) => {
    const rule = rules.find((r) => r.id === id);
    if (!rule) return;
    const from = ruleName(ctx.rulePool.find((r) => r.id === ctx.activeRuleId)) || t("advancedOptions.customRule");
    const store = usePrintPreferencesStore.getState();
    void store.setDefaultNamingRule("model", id).then((ok) => {
      if (ok) usePrintPreferencesStore.getState().setNamingRule(fileFormulaFor(rule, ctx.outputMode));
    });
    store.setNamingRule(fileFormulaFor(rule, ctx.outputMode));
    ctx.triggerToast(
      "success",
      o("ruleChanged", { from, to: ruleName(rule) }) + (ctx.outputMode === "merge" ? o("rulePageNames") : "") + o("ruleChangedEnd"),
    );
  };
  const chooseMode = (mode: OutputMode) => {
    if (mode === ctx.outputMode) return;
    const rule = ruleAfterModeChange(ctx.rulePool, ctx.activeRuleId, mode);
    if (!rule) return;
    const store = usePrintPreferencesStore.getState();
    store.setOutputMode(mode);
    printSettingsAutosave.enqueue({ outputMode: mode });
    if (rule.id !== ctx.activeRuleId) void store.setDefaultNamingRule("model", rule.id);
    usePrintPreferencesStore.getState().setNamingRule(fileFormulaFor(rule, mode));
    const modeLabel = (m: OutputMode) => t(m === "merge" ? "advancedOptions.mergedPdfs" : "advancedOptions.singlePdfs");
    ctx.triggerToast(
      "success",
      o("modeChanged", { from: modeLabel(ctx.outputMode), to: modeLabel(mode), rule: ruleName(rule) }) + o(mode === "merge" ? "modeMerge" : "modeSingle"),
    );
  };
  const addRule = () => {
    ctx.close();
    useNamingModalStore.getState().openCreate({ publishTarget: "model" });
  };

  const ruleOptions = rules.map((rule) => {
    const text = builtInRuleText(rule, locale);
    const sheetSetOnly = ruleVariableWarnings({ ...rule, publishTarget: "model" }).length > 0;
    return {
      value: rule.id,
      label: text.name,
      description: text.description || t("advancedOptions.noDescription"),
      warning: sheetSetOnly ? t("advancedOptions.sheetsetOnlyVariables") : undefined,
    };
  });
  const modes: OutputMode[] = ["single", "merge"];
  const unavailable = modes.filter((m) => modelRulesFor(ctx.rulePool, m).length === 0);
  const modeName = (m: OutputMode) => t(m === "merge" ? "modeMergePage" : "modeSinglePage");

  return (
    <div className={styles.panel} role="dialog" aria-labelledby="advanced-config-title" data-advanced-config-panel="">
      <header className={styles.header}>
        <h2 id="advanced-config-title" className={styles.title}>{t("advConfigTitle")}</h2>
        <button type="button" className={styles.close} aria-label={o("close")} title={o("close")} onClick={ctx.close}>
          <X size={16} aria-hidden />
        </button>
      </header>
      <div className={styles.field}>
        <span className={styles.label}>{t("lblDevice")}</span>
        <div className={styles.readonly} title={ctx.printer}>{ctx.printer}</div>
      </div>
      <div className={styles.field}>
        <span className={styles.label}>{t("lblPlotStyle")}</span>
        <PanelDropdown label={t("lblPlotStyle")} open={menu === "style"} onOpenChange={(v) => setMenu(v ? "style" : null)}
          options={styleOptions} value={ctx.selectedStyle} onChoose={chooseStyle} button={labelOf(styleOptions, ctx.selectedStyle)} />
      </div>
      <div className={styles.field}>
        <span className={styles.label}>{t("advancedOptions.paperSize")}</span>
        <PanelDropdown label={t("advancedOptions.paperSize")} open={menu === "paper"} onOpenChange={(v) => setMenu(v ? "paper" : null)}
          options={paperOptions} value={ctx.selectedPaper} onChoose={choosePaper} button={labelOf(paperOptions, ctx.selectedPaper)} />
      </div>
      <div className={styles.field}>
        <span className={styles.label}>{t("lblNaming")}</span>
        <PanelDropdown
          label={t("lblNaming")}
          open={menu === "rule"}
          onOpenChange={(v) => setMenu(v ? "rule" : null)}
          options={ruleOptions}
          value={ctx.activeRuleId}
          onChoose={chooseRule}
          currentMark={o("current")}
          extraItem={{ label: t("advancedOptions.addRule"), onChoose: addRule }}
          button={
            activeRule ? (
              <>
                <span className={styles.ruleName}>{ruleName(activeRule)}</span>
                <code className={styles.ruleFormula}>{fileFormulaFor(activeRule, ctx.outputMode)}</code>
              </>
            ) : (
              t("advancedOptions.selectRule")
            )
          }
        />
      </div>
      <div className={styles.field}>
        <span className={styles.label}>{t("lblMergeMode")}</span>
        <div className={styles.segment} role="radiogroup" aria-label={t("lblMergeMode")}>
          {modes.map((mode) => (
            <button
              key={mode}
              type="button"
              role="radio"
              aria-checked={ctx.outputMode === mode}
              disabled={unavailable.includes(mode)}
              title={unavailable.includes(mode) ? t("advancedOptions.unavailableMode", { mode: modeName(mode) }) : undefined}
              onClick={() => chooseMode(mode)}
            >
              {modeName(mode)}
            </button>
          ))}
        </div>
        {unavailable.map((mode) => (
          <p key={mode} className={styles.hint}>{t("advancedOptions.unavailableMode", { mode: modeName(mode) })}</p>
        ))}
      </div>
    </div>
  );
}
