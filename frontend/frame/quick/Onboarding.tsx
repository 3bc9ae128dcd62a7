import { useGlobalModal } from "../mainWindow/globalModal";

/** The workflow choice shown on the first entry to the home page. */
export function Onboarding(): null {
  useGlobalModal();
  return null;
}
