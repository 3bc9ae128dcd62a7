import { forwardRef, type ButtonHTMLAttributes, type ReactNode } from "react";

import { Spinner } from "./Spinner";
import styles from "./Button.module.css";

export type ButtonVariant = "primary" | "secondary" | "ghost" | "danger" | "dangerLabel" | "link";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: "sm" | "md" | "lg";
  /** A spinner in place of the leading icon, the idle width kept, `aria-busy`. */
  busy?: boolean;
  icon?: ReactNode;
  /** Stretches over its container (a full-width "Sign in"). */
  block?: boolean;
}

/**
 * The shared button. Primary: one per region. Secondary: raised. Ghost: ground on hover only.
 * Danger: only a destructive dialog's confirm. dangerLabel: a secondary with a danger label.
 */
export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = "secondary", size = "md", busy = false, icon, block = false, className, children, type = "button", disabled, ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type}
      className={`${styles.button} ${className ?? ""}`}
      data-variant={variant}
      data-size={size}
      data-block={block || undefined}
      aria-busy={busy || undefined}
      disabled={disabled}
      {...rest}
    >
      {busy ? <Spinner size={size === "lg" ? 16 : 12} /> : icon}
      {children !== undefined && <span className={styles.label}>{children}</span>}
    </button>
  );
});

export interface IconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "children"> {
  /** The accessible name, also shown as the tooltip. */
  label: string;
  icon: ReactNode;
  size?: "sm" | "md";
  /** A toggle's state: pressed ones take the accent-soft ground. */
  pressed?: boolean;
  busy?: boolean;
}

export const IconButton = forwardRef<HTMLButtonElement, IconButtonProps>(function IconButton(
  { label, icon, size = "md", pressed, busy = false, className, type = "button", title, ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type}
      className={`${styles.icon} ${className ?? ""}`}
      data-size={size}
      aria-label={label}
      title={title ?? label}
      aria-pressed={pressed}
      aria-busy={busy || undefined}
      {...rest}
    >
      {busy ? <Spinner size={12} /> : icon}
    </button>
  );
});
