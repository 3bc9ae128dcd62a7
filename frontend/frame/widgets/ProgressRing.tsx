import styles from "./ProgressRing.module.css";

export type ProgressTone = "gradient" | "blue" | "green" | "purple" | "amber" | "rose";

export interface ProgressRingProps {
  /** Clamped to 0..100. */
  progress: number;
  size?: "xs" | "sm" | "md" | "lg";
  themeColor?: ProgressTone;
  showText?: boolean;
  label?: string;
  className?: string;
}

export function clampProgress(progress: number): number {
  return Number.isFinite(progress) ? Math.min(100, Math.max(0, progress)) : 0;
}

/** The horizontal progress bar (the name is kept from its first drawing); 4/6/8/10 px high. */
export function ProgressRing({ progress, size = "md", themeColor = "gradient", showText = false, label, className }: ProgressRingProps) {
  const value = clampProgress(progress);
  const percent = `${Math.round(value)}%`;
  return (
    <div className={`${styles.root} ${className ?? ""}`}>
      {(label !== undefined || showText) && (
        <div className={styles.labelRow}>
          {label !== undefined && <span className={styles.label}>{label}</span>}
          {showText && <span className={styles.percent}>{percent}</span>}
        </div>
      )}
      <div
        className={styles.track}
        data-size={size}
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(value)}
        aria-label={label}
      >
        <div className={styles.fill} data-tone={themeColor} style={{ width: `${value}%` }} />
      </div>
    </div>
  );
}
