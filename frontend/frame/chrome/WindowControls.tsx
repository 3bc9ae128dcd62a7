import { Minus, Pin, X } from "lucide-react";
import type { MouseEvent } from "react";

import { noDrag } from "../lib/windowChrome";
import { headerTexts } from "./texts";
import styles from "./WindowControls.module.css";

export interface WindowControlsProps {
  size?: "sm" | "lg";
  pinTitle?: string;
  unpinTitle?: string;
  minimizeTitle?: string;
  maximizeTitle?: string;
  restoreTitle?: string;
  closeTitle?: string;
  isPinned?: boolean;
  isMaximized?: boolean;
  onPin?(): void;
  onMinimize?(): void;
  onMaximize?(): void;
  onClose?(): void;
}

function action(handler: (() => void) | undefined) {
  return (e: MouseEvent) => {
    e.stopPropagation();
    handler?.();
  };
}

/** Pin, minimise, maximise and close, in a row that never starts a window drag. */
export function WindowControls({
  size = "sm",
  pinTitle = headerTexts.pinOnTop.en,
  unpinTitle = headerTexts.unpinOnTop.en,
  minimizeTitle = headerTexts.minimize.en,
  maximizeTitle = headerTexts.maximize.en,
  restoreTitle = headerTexts.restore.en,
  closeTitle = headerTexts.close.en,
  isPinned = false,
  isMaximized = false,
  onPin,
  onMinimize,
  onMaximize,
  onClose,
}: WindowControlsProps) {
  const pinLabel = isPinned ? unpinTitle : pinTitle;
  const maxLabel = isMaximized ? restoreTitle : maximizeTitle;
  return (
    <div className={styles.controls} data-size={size} {...noDrag}>
      <button type="button" className={styles.button} title={pinLabel} aria-label={pinLabel} aria-pressed={isPinned} data-pinned={isPinned || undefined} onClick={action(onPin)} onDoubleClick={(e) => e.stopPropagation()}>
        <Pin size={14} strokeWidth={2} aria-hidden fill={isPinned ? "currentColor" : "none"} />
      </button>
      <button type="button" className={styles.button} title={minimizeTitle} aria-label={minimizeTitle} onClick={action(onMinimize)} onDoubleClick={(e) => e.stopPropagation()}>
        {size === "lg" ? <span className={styles.bar} aria-hidden /> : <Minus size={14} aria-hidden />}
      </button>
      <button type="button" className={styles.button} title={maxLabel} aria-label={maxLabel} onClick={action(onMaximize)} onDoubleClick={(e) => e.stopPropagation()}>
        <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden fill="none" stroke="currentColor" strokeWidth="1">
          {isMaximized ? (
            <>
              <path d="M4.5 2.5 V1.5 H10.5 V7.5 H9.5" />
              <rect x="1.5" y="3.5" width="7" height="7" />
            </>
          ) : (
            <rect x="1.5" y="1.5" width="9" height="9" />
          )}
        </svg>
      </button>
      <button type="button" className={`${styles.button} ${styles.close}`} title={closeTitle} aria-label={closeTitle} onClick={action(onClose)} onDoubleClick={(e) => e.stopPropagation()}>
        <X size={size === "lg" ? 16 : 14} aria-hidden />
      </button>
    </div>
  );
}
