import type { MainWindowPageValues } from "../mainWindow/pageValues";
import { createPageContext } from "../mainWindow/pageContext";

export type PublishHistoryValue = MainWindowPageValues;

const page = createPageContext<PublishHistoryValue>("PublishHistoryProvider");

export const PublishHistoryProvider = page.Provider;
export const usePublishHistory = page.usePage;

/** The publish history page; built with the history feature. */
export function PublishHistoryPage(): null {
  usePublishHistory();
  return null;
}
