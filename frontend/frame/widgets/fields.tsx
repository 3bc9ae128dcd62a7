import { Check, Minus, Search, X } from "lucide-react";
import { forwardRef, type InputHTMLAttributes, type ReactNode } from "react";

import styles from "./fields.module.css";

export interface TextFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "size"> {
  /** Search fields are sunken with a magnifier. */
  kind?: "text" | "search" | "mono";
  invalid?: boolean;
  /** Shows a clear button while the value is not empty. */
  onClear?(): void;
  clearLabel?: string;
}

/** The shared single-line field: 28 px, accent border and halo on focus, error state. */
export const TextField = forwardRef<HTMLInputElement, TextFieldProps>(function TextField(
  { kind = "text", invalid = false, onClear, clearLabel = "Clear", className, value, ...rest },
  ref,
) {
  const showClear = onClear !== undefined && typeof value === "string" && value !== "" && !rest.disabled;
  return (
    <span className={`${styles.field} ${className ?? ""}`} data-kind={kind} data-invalid={invalid || undefined} data-disabled={rest.disabled || undefined}>
      {kind === "search" && <Search className={styles.lead} size={14} aria-hidden />}
      <input ref={ref} className={styles.input} value={value} aria-invalid={invalid || undefined} {...rest} />
      {showClear && (
        <button type="button" className={styles.clear} aria-label={clearLabel} title={clearLabel} onClick={onClear}>
          <X size={12} aria-hidden />
        </button>
      )}
    </span>
  );
});

/** A field's 12 px alert line below it. */
export function FieldError({ id, children }: { id?: string; children: ReactNode }) {
  return (
    <span id={id} role="alert" className={styles.error}>
      {children}
    </span>
  );
}

export interface CheckboxProps {
  checked: boolean | "mixed";
  onChange(next: boolean): void;
  label: ReactNode;
  disabled?: boolean;
  className?: string;
  /** Hides the label visually; it still names the box. */
  labelHidden?: boolean;
  ariaLabel?: string;
}

/** A 14 px box with the whole row as its target; "mixed" draws a bar. */
export function Checkbox({ checked, onChange, label, disabled = false, className, labelHidden = false, ariaLabel }: CheckboxProps) {
  return (
    <label className={`${styles.checkRow} ${className ?? ""}`} data-disabled={disabled || undefined}>
      <input
        type="checkbox"
        className={styles.nativeCheck}
        checked={checked === true}
        aria-checked={checked === "mixed" ? "mixed" : checked}
        aria-label={ariaLabel}
        ref={(el) => {
          if (el) el.indeterminate = checked === "mixed";
        }}
        disabled={disabled}
        onChange={(e) => onChange(e.target.checked)}
      />
      <span className={styles.box} data-state={checked === "mixed" ? "mixed" : checked ? "on" : "off"} aria-hidden>
        {checked === "mixed" ? <Minus size={10} strokeWidth={3} /> : checked ? <Check size={10} strokeWidth={3} /> : null}
      </span>
      <span className={labelHidden ? styles.hidden : styles.checkLabel}>{label}</span>
    </label>
  );
}

export interface SegmentOption<V extends string> {
  value: V;
  label: string;
  disabled?: boolean;
  /** Why a segment is unavailable, as its tooltip. */
  reason?: string;
}

/** The segmented control: a radio group on a sunken track. */
export function SegmentedControl<V extends string>({
  value,
  options,
  onChange,
  ariaLabel,
  className,
}: {
  value: V;
  options: readonly SegmentOption<V>[];
  onChange(value: V): void;
  ariaLabel: string;
  className?: string;
}) {
  const move = (from: number, step: number) => {
    const n = options.length;
    for (let k = 1; k <= n; k++) {
      const o = options[(from + step * k + n * k) % n];
      if (o && !o.disabled) return o;
    }
    return undefined;
  };
  return (
    <div role="radiogroup" aria-label={ariaLabel} className={`${styles.segments} ${className ?? ""}`}>
      {options.map((o, i) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={o.value === value}
          tabIndex={o.value === value ? 0 : -1}
          disabled={o.disabled}
          title={o.disabled ? o.reason : undefined}
          className={styles.segment}
          onClick={() => o.value !== value && onChange(o.value)}
          onKeyDown={(e) => {
            const step = e.key === "ArrowRight" || e.key === "ArrowDown" ? 1 : e.key === "ArrowLeft" || e.key === "ArrowUp" ? -1 : 0;
            if (step === 0) return;
            e.preventDefault();
            const next = move(i, step);
            if (next && next.value !== value) onChange(next.value);
            const group = e.currentTarget.parentElement;
            if (next) group?.querySelectorAll<HTMLButtonElement>("[role='radio']")[options.indexOf(next)]?.focus();
          }}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}
