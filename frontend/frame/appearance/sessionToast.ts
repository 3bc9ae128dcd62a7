import { useState } from "react";

import { useAppUIStore, type ToastType } from "./appUIStore";

export type SessionToast = (type: ToastType | string, message: string, details?: string) => void;

/** A toast function bound to the current view generation; dropped once the view is left. */
export function sessionToast(): SessionToast {
  const generation = useAppUIStore.getState().toastSession;
  return (type, message, details) => useAppUIStore.getState().triggerToast(type, message, generation, details);
}

/** One session toast for the lifetime of the mounted component. */
export function useSessionToast(): SessionToast {
  const [toast] = useState(sessionToast);
  return toast;
}
