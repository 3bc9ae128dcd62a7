import { TriangleAlert } from "lucide-react";
import { useEffect, useId, useRef } from "react";

import styles from "./NamingRulesLibraryPage.module.css";

export interface ConfirmDialogProps {
  title: string;
  description: string;
  confirmLabel: string;
  cancelLabel: string;
  busy: boolean;
  onConfirm(): void;
  onCancel(): void;
}

/** A small destructive confirmation, modal over the page. */
export function ConfirmDialog({ title, description, confirmLabel, cancelLabel, busy, onConfirm, onCancel }: ConfirmDialogProps) {
  const titleId = useId();
  const cancelRef = useRef<HTMLButtonElement | null>(null);
  useEffect(() => cancelRef.current?.focus(), []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !busy) onCancel();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [busy, onCancel]);
  return (
    <div className={styles.backdrop} onMouseDown={(e) => e.target === e.currentTarget && !busy && onCancel()}>
      <div role="alertdialog" aria-modal="true" aria-labelledby={titleId} aria-busy={busy} className={styles.dialog}>
        <div className={styles.dialogHeader}>
          <TriangleAlert size={20} aria-hidden className={styles.dangerIcon} />
          <h2 id={titleId} className={styles.dialogTitle}>{title}</h2>
        </div>
        <p className={styles.dialogBody}>{description}</p>
        <div className={styles.dialogFooter}>
          <button ref={cancelRef} type="button" className={styles.secondary} disabled={busy} onClick={onCancel}>
            {cancelLabel}
          </button>
          <button type="button" className={styles.danger} disabled={busy} onClick={onConfirm}>
            {confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
