import { CircleAlert, CircleCheck, X } from "lucide-react";

import { useAppUIStore } from "../appearance/appUIStore";
import { translate } from "../messages/translate";
import styles from "./Toast.module.css";

export interface ToastSlot {
  show: boolean;
  type: string;
  message: string;
  details?: string;
}

export type ToastTone = "success" | "info" | "danger";

/** Success is a neutral check, info a blue alert; every other type, warnings included, a red alert. */
export function toastTone(type: string): ToastTone {
  if (type === "success") return "success";
  if (type === "info") return "info";
  return "danger";
}

/** The main window's one transient notice, 80 px below the top, centred. */
export function Toast({ toast, onClose }: { toast: ToastSlot; onClose(): void }) {
  const locale = useAppUIStore((s) => s.locale);
  if (!toast.show || toast.message === "") return null;
  const tone = toastTone(toast.type);
  const Icon = tone === "success" ? CircleCheck : CircleAlert;
  const close = translate(locale, "common", "support.close");
  return (
    <div className={styles.toast} role="status" aria-live="polite" aria-atomic="true" data-tone={tone} data-toast-type={toast.type}>
      <Icon className={styles.icon} size={20} strokeWidth={1.75} aria-hidden />
      <span className={styles.message}>
        {toast.message}
        {toast.details && <span className={styles.details}>{toast.details}</span>}
      </span>
      <button type="button" className={styles.close} aria-label={close} title={close} onClick={onClose}>
        <X size={14} aria-hidden />
      </button>
    </div>
  );
}
