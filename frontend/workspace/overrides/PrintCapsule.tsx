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
  return (
    <PublishCapsuleBar
      stateText={overrideText(label.key, lang, label.key === "publishSelected" ? { count: label.count } : undefined)}
      busy={label.busy}
      success={state.publishSuccess}
      disabled={state.publishSuccess || state.disabled}
      publishLabel={overrideText("publish", lang)}
      advancedLabel={overrideText("advanced", lang)}
      showAdvConfig={showAdvConfig}
      setShowAdvConfig={setShowAdvConfig}
      onPublish={onPublish}
      panel={panel}
      panelRef={panelRef}
    />
  );
}

export interface PublishCapsuleBarProps {
  stateText: string;
  busy: boolean;
  success: boolean;
  disabled: boolean;
  publishLabel: string;
  advancedLabel: string;
  showAdvConfig: boolean;
  setShowAdvConfig(open: boolean): void;
  onPublish(): void;
  panel: ReactNode;
  /** The panel shows and hides itself (it stays mounted while hidden). */
  keepPanelMounted?: boolean;
  panelRef?: RefObject<HTMLDivElement | null>;
}

/** The capsule itself, for every page's own state line and labels. */
export function PublishCapsuleBar(p: PublishCapsuleBarProps) {
  return (
    <div ref={p.panelRef} className={styles.capsuleDock}>
      {(p.keepPanelMounted || p.showAdvConfig) && p.panel}
      <div className={styles.capsule} data-action-capsule="true" role="toolbar" aria-label={p.publishLabel}>
        <span className={styles.state} role="status" aria-live="polite" data-tone={p.success ? "success" : undefined}>
          {p.busy ? <Loader2 size={14} aria-hidden className={styles.spin} /> : p.success ? <Check size={14} aria-hidden /> : null}
          <span className={styles.stateText} title={p.stateText}>{p.stateText}</span>
        </span>
        <button
          type="button"
          className={styles.publish}
          disabled={p.disabled}
          aria-busy={p.busy || undefined}
          onClick={() => {
            p.setShowAdvConfig(false);
            p.onPublish();
          }}
        >
          {p.publishLabel}
        </button>
        <button
          type="button"
          className={styles.toggle}
          aria-pressed={p.showAdvConfig}
          aria-expanded={p.showAdvConfig}
          data-advanced-config-trigger="true"
          onClick={() => p.setShowAdvConfig(!p.showAdvConfig)}
        >
          <SlidersHorizontal size={14} aria-hidden />
          {p.advancedLabel}
        </button>
      </div>
    </div>
  );
}
