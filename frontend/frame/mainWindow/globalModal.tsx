import { createRequiredContext } from "../lib/requiredContext";
import type { MainWindowState } from "../../workspace";

/** What every member of the dialog layer reads: the main-window record and the client id. */
export type GlobalModalValue = MainWindowState & { clientId: string };

const globalModal = createRequiredContext<GlobalModalValue>(
  "GlobalModalProvider",
  "Global modal components must be used within GlobalModalProvider",
);

export const GlobalModalProvider = globalModal.Provider;
export const useGlobalModal = globalModal.useRequired;
