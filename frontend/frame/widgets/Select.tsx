import type { ChangeEvent } from "react";

export interface SelectOption<V extends string = string> {
  value: V;
  label: string;
  description?: string;
}

export interface SelectProps<V extends string = string> {
  value: V;
  options: readonly SelectOption<V>[];
  onChange(value: V): void;
  ariaLabel: string;
  placeholder?: string;
  disabled?: boolean;
  menuMinWidth?: number;
}

/**
 * The shared drop-down list. This first form rests on the platform's own list box (a
 * combobox to assistive technology, with its own keys); the styled list with its portal
 * menu keeps these props.
 */
export function Select<V extends string = string>({ value, options, onChange, ariaLabel, placeholder, disabled }: SelectProps<V>) {
  const known = options.some((o) => o.value === value);
  return (
    <select
      aria-label={ariaLabel}
      value={known ? value : ""}
      disabled={disabled}
      onChange={(e: ChangeEvent<HTMLSelectElement>) => onChange(e.target.value as V)}
    >
      {!known && (
        <option value="" disabled>
          {placeholder ?? ""}
        </option>
      )}
      {options.map((o) => (
        <option key={o.value} value={o.value} title={o.description}>
          {o.label}
        </option>
      ))}
    </select>
  );
}
