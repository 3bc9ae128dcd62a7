import { useGlobalModal } from "../mainWindow/globalModal";

/** The command palette over the navigation commands. */
export function QuickCommandBar(): null {
  useGlobalModal();
  return null;
}
