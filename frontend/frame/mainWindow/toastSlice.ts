import { useCallback, useEffect, useMemo, useRef, useState, type Dispatch, type SetStateAction } from "react";

import type { ToastType } from "../appearance/appUIStore";

export const TOAST_VISIBLE_MS = 2500;

export interface MainToast {
  show: boolean;
  type: ToastType | string;
  message: string;
}

export interface ToastSlice {
  toast: MainToast;
  setToast: Dispatch<SetStateAction<MainToast>>;
  /** Shows the window's one toast; it hides 2500 ms after the last call. */
  triggerToast(type: ToastType | string, message: string): void;
}

export function useToastSlice(): ToastSlice {
  const [toast, setToast] = useState<MainToast>({ show: false, type: "success", message: "" });
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const triggerToast = useCallback((type: ToastType | string, message: string) => {
    setToast({ show: true, type, message });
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
