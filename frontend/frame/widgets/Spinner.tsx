import styles from "./Spinner.module.css";

export interface SpinnerProps {
  size?: 12 | 16 | 24 | 32;
  /** Announced text; without it the spinner is decoration beside a busy text. */
  label?: string;
  className?: string;
}

/** An accent arc turning on its track; under reduced motion a still 270° arc. */
export function Spinner({ size = 16, label, className }: SpinnerProps) {
  const stroke = size <= 16 ? 2 : 3;
  const r = (size - stroke) / 2;
  const c = 2 * Math.PI * r;
  return (
    <svg
      className={`${styles.spinner} ${className ?? ""}`}
      width={size}
      height={size}
      viewBox={`0 0 ${size} ${size}`}
      role={label ? "img" : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
    >
      <circle className={styles.track} cx={size / 2} cy={size / 2} r={r} strokeWidth={stroke} fill="none" />
      <circle
        className={styles.arc}
        cx={size / 2}
        cy={size / 2}
        r={r}
        strokeWidth={stroke}
        fill="none"
        strokeLinecap="round"
        strokeDasharray={`${c * 0.75} ${c}`}
      />
    </svg>
  );
}
