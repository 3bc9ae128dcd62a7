import { TriangleAlert, X } from "lucide-react";

import { Button, IconButton } from "./Button";
import { DialogBody, DialogFooter, DialogFrame, DialogHeader } from "./DialogFrame";
import styles from "./ConfirmDangerDialog.module.css";

export interface ConfirmDangerDialogProps {
  open: boolean;
  title: string;
  description: string;
  confirmLabel: string;
  cancelLabel: string;
  busy?: boolean;
  onConfirm(): void;
  onCancel(): void;
}

export const DANGER_DIALOG_TITLE_ID = "danger-dialog-title";

/** The confirmation of a destructive action; nothing dismisses it while it works. */
export function ConfirmDangerDialog({ open, title, description, confirmLabel, cancelLabel, busy = false, onConfirm, onCancel }: ConfirmDangerDialogProps) {
  if (!open) return null;
  return (
    <DialogFrame
      role="alertdialog"
      labelledBy={DANGER_DIALOG_TITLE_ID}
      describedBy="danger-dialog-description"
      width={400}
      belowTitleBar
      dismissible={!busy}
      onDismiss={onCancel}
      initialFocus="[data-cancel]"
    >
      <DialogHeader titleId={DANGER_DIALOG_TITLE_ID} icon={<TriangleAlert className={styles.warning} size={20} strokeWidth={1.75} aria-hidden />} title={title}>
        <IconButton label={cancelLabel} icon={<X size={16} aria-hidden />} onClick={onCancel} disabled={busy} />
      </DialogHeader>
      <DialogBody>
        <p id="danger-dialog-description" className={styles.description}>
          {description}
        </p>
      </DialogBody>
      <DialogFooter>
        <Button data-cancel="" onClick={onCancel} disabled={busy}>
          {cancelLabel}
        </Button>
        <Button variant="danger" busy={busy} disabled={busy} onClick={onConfirm}>
          {confirmLabel}
        </Button>
      </DialogFooter>
    </DialogFrame>
  );
}
