import { useCallback, useEffect, useMemo, useRef, useState, type Dispatch, type SetStateAction } from "react";

import type { ToastType } from "../appearance/appUIStore";

export const TOAST_VISIBLE_MS = 2500;

export interface MainToast {
  show: boolean;
  type: ToastType | string;
  message: string;
  /** A second line: the raw text behind a failure. */
  details?: string;
}

export interface ToastSlice {
  toast: MainToast;
  setToast: Dispatch<SetStateAction<MainToast>>;
  /** Shows the window's one toast, a failure's raw text as its details line; it hides 2500 ms after the last call. */
  triggerToast(type: ToastType | string, message: string, details?: string): void;
}

export function useToastSlice(): ToastSlice {
  const [toast, setToast] = useState<MainToast>({ show: false, type: "success", message: "" });
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const triggerToast = useCallback((type: ToastType | string, message: string, details?: string) => {
    setToast(details ? { show: true, type, message, details } : { show: true, type, message });
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      setToast((t) => ({ ...t, show: false }));
    }, TOAST_VISIBLE_MS);
  }, []);

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
    },
    [],
  );

  return useMemo(() => ({ toast, setToast, triggerToast }), [toast, triggerToast]);
}
