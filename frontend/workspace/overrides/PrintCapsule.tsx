import { Check, Loader2, SlidersHorizontal } from "lucide-react";
import { useEffect, type ReactNode, type RefObject } from "react";

import { usePrintPreferencesStore } from "../preferences/printPreferencesStore";
import { capsuleLabelOf, fileFormulaFor, ruleToKeepValid, type CapsuleState } from "./overrideOptions";
import { overrideText } from "./texts";
import styles from "./AdvancedConfigPanel.module.css";

export interface PrintCapsuleProps {
  lang: string;
  state: CapsuleState;
  showAdvConfig: boolean;
  setShowAdvConfig(open: boolean): void;
  onPublish(): void;
  /** The panel, inside its context provider. */
  panel: ReactNode;
  /** The window's advanced-panel element: presses inside it keep the panel open. */
  panelRef?: RefObject<HTMLDivElement | null>;
}

/** While the active model rule has no formula for the output mode, the first rule that has one becomes the default. */
export function useKeepValidRule(): void {
  const pool = usePrintPreferencesStore((s) => s.namingRulesPool);
  const activeId = usePrintPreferencesStore((s) => s.activeNamingRuleId);
  const mode = usePrintPreferencesStore((s) => s.outputMode);
  useEffect(() => {
    const rule = ruleToKeepValid(pool, activeId, mode);
    if (!rule) return;
    const store = usePrintPreferencesStore.getState();
    void store.setDefaultNamingRule("model", rule.id);
    store.setNamingRule(fileFormulaFor(rule, mode));
  }, [pool, activeId, mode]);
}

/** The publish bar below the page's table: its state, the publish button and the panel toggle. */
export function PrintCapsule({ lang, state, showAdvConfig, setShowAdvConfig, onPublish, panel, panelRef }: PrintCapsuleProps) {
  useKeepValidRule();
  const label = capsuleLabelOf(state);
  const text = overrideText(label.key, lang, label.key === "publishSelected" ? { count: label.count } : undefined);
  const disabled = state.publishSuccess || state.disabled;
  return (
    <div ref={panelRef} className={styles.capsuleDock}>
      {showAdvConfig && panel}
      <div className={styles.capsule} data-action-capsule="true" role="toolbar" aria-label={overrideText("publish", lang)}>
        <span className={styles.state} role="status" aria-live="polite" data-tone={state.publishSuccess ? "success" : undefined}>
          {label.busy ? <Loader2 size={14} aria-hidden className={styles.spin} /> : state.publishSuccess ? <Check size={14} aria-hidden /> : null}
          <span className={styles.stateText} title={text}>{text}</span>
        </span>
        <button
          type="button"
          className={styles.publish}
          disabled={disabled}
          aria-busy={label.busy || undefined}
          onClick={() => {
            setShowAdvConfig(false);
            onPublish();
          }}
        >
          {overrideText("publish", lang)}
        </button>
        <button
          type="button"
          className={styles.toggle}
          aria-pressed={showAdvConfig}
          aria-expanded={showAdvConfig}
          data-advanced-config-trigger="true"
          onClick={() => setShowAdvConfig(!showAdvConfig)}
        >
          <SlidersHorizontal size={14} aria-hidden />
          {overrideText("advanced", lang)}
        </button>
      </div>
    </div>
  );
}
