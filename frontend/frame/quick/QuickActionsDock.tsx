import { useGlobalModal } from "../mainWindow/globalModal";

/** The floating quick-actions dock. */
export function QuickActionsDock(): null {
  useGlobalModal();
  return null;
}
