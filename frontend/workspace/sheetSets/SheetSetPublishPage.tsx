import type { MainWindowPageValues } from "../mainWindow/pageValues";
import { createPageContext } from "../mainWindow/pageContext";

/** Every page value of the main window, plus the animation pause. */
export type SheetSetPublishValue = MainWindowPageValues & { suspendBackgroundAnimations: boolean };

const page = createPageContext<SheetSetPublishValue>("SheetSetPublishProvider");

export const SheetSetPublishProvider = page.Provider;
export const useSheetSetPublish = page.usePage;

/** The sheet-set publishing page; built with the sheet-set feature. */
export function SheetSetPublishPage(): null {
  useSheetSetPublish();
  return null;
}
