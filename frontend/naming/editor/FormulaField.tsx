import { X } from "lucide-react";
import { forwardRef, Fragment, useImperativeHandle, useRef, type ReactElement } from "react";

import type { NamingVariable } from "../engine/catalogue";
import { findNamingTokens } from "../engine/tokens";
import { isKnownVariableToken } from "../engine/validation";
import type { TextSelection } from "./tokenInsertion";
import styles from "./NamingConfigModal.module.css";

export interface FormulaFieldProps {
  id: string;
  label: string;
  hint?: string;
  placeholder: string;
  value: string;
  active: boolean;
  activeLabel: string;
  clearLabel: string;
  error?: string;
  variables: readonly NamingVariable[];
  onChange(value: string): void;
  onActivate(): void;
  onSelection(selection: TextSelection): void;
}

export interface FormulaFieldHandle {
  focusAt(caret: number): void;
  liveSelection(): TextSelection | null;
}

function highlighted(value: string, variables: readonly NamingVariable[]) {
  const parts: ReactElement[] = [];
  let at = 0;
  for (const token of findNamingTokens(value)) {
    if (!isKnownVariableToken(token.content, variables)) continue;
    if (token.index > at) parts.push(<Fragment key={`t${at}`}>{value.slice(at, token.index)}</Fragment>);
    parts.push(<mark key={`v${token.index}`} className={styles.token}>{token.text}</mark>);
    at = token.index + token.text.length;
  }
  parts.push(<Fragment key={`t${at}`}>{value.slice(at)}</Fragment>);
  return parts;
}

/** A mono formula input whose known variable tokens are tinted by an overlay behind it. */
export const FormulaField = forwardRef<FormulaFieldHandle, FormulaFieldProps>(function FormulaField(props, ref) {
  const input = useRef<HTMLInputElement | null>(null);
  const overlay = useRef<HTMLDivElement | null>(null);
  useImperativeHandle(ref, () => ({
    focusAt(caret) {
      input.current?.focus();
      input.current?.setSelectionRange(caret, caret);
    },
    liveSelection() {
      const el = input.current;
      if (!el || document.activeElement !== el) return null;
      return { start: el.selectionStart ?? el.value.length, end: el.selectionEnd ?? el.value.length };
    },
  }));
  const remember = () => {
    const el = input.current;
    if (el) props.onSelection({ start: el.selectionStart ?? el.value.length, end: el.selectionEnd ?? el.value.length });
    if (overlay.current && el) overlay.current.scrollLeft = el.scrollLeft;
  };
  // A double click inside a token selects the whole token.
  const selectToken = () => {
    const el = input.current;
    if (!el) return;
    const caret = el.selectionStart ?? 0;
    const token = findNamingTokens(el.value).find((t) => caret >= t.index && caret <= t.index + t.text.length);
    if (token) el.setSelectionRange(token.index, token.index + token.text.length);
    remember();
  };
  return (
    <div className={styles.field} data-active={props.active || undefined}>
      <div className={styles.fieldLabel}>
        <label htmlFor={props.id}>{props.label}</label>
        {props.active && <span className={styles.activePill}>{props.activeLabel}</span>}
      </div>
      {props.hint && <p className={styles.hint}>{props.hint}</p>}
      <div className={styles.formulaBox} data-invalid={props.error ? "" : undefined}>
        <div ref={overlay} className={styles.overlay} aria-hidden>{highlighted(props.value, props.variables)}</div>
        <input
          ref={input}
          id={props.id}
          className={styles.formulaInput}
          value={props.value}
          placeholder={props.placeholder}
          spellCheck={false}
          autoComplete="off"
          aria-invalid={props.error ? true : undefined}
          onFocus={() => { props.onActivate(); remember(); }}
          onClick={() => { props.onActivate(); remember(); }}
          onChange={(e) => { props.onChange(e.target.value); props.onSelection({ start: e.target.selectionStart ?? 0, end: e.target.selectionEnd ?? 0 }); }}
          onSelect={remember}
          onKeyUp={remember}
          onScroll={remember}
          onDoubleClick={selectToken}
        />
        {props.value && (
          <button type="button" className={styles.clearButton} aria-label={props.clearLabel} title={props.clearLabel}
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => { props.onChange(""); props.onSelection({ start: 0, end: 0 }); input.current?.focus(); }}>
            <X size={12} aria-hidden />
          </button>
        )}
      </div>
      {props.error && <p className={styles.error} role="alert">{props.error}</p>}
    </div>
  );
});
