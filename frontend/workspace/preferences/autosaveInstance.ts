// The window's one autosave queue, sending through the Plot service's preferences batch.
import { useAppUIStore } from "../../frame/appearance/appUIStore";
import { preferencesService } from "../../plot/preferences";
import { useCadPrintResourceStore } from "./cadPrintResourceStore";
import { PrintSettingsAutosave } from "./printSettingsAutosave";
import { savedSettingsText } from "./savedSettingsNotice";

const paperLabels = () =>
  Object.fromEntries(useCadPrintResourceStore.getState().paperList.map((p) => [p.canonicalName, p.localeName]));

export const printSettingsAutosave = new PrintSettingsAutosave({
  send: (patch, signal) => preferencesService.saveUserPrefsBatch(patch, signal),
  notice: () => ({ session: useAppUIStore.getState().toastSession, paperLabels: paperLabels() }),
  announce: (session, saved, labels) => {
    const ui = useAppUIStore.getState();
    // An edit made before the user left that view is saved quietly.
    if (session !== ui.toastSession) return;
    const text = savedSettingsText(saved, ui.locale, labels, useCadPrintResourceStore.getState().paperList);
    if (text) ui.triggerToast("success", text, session);
  },
});
