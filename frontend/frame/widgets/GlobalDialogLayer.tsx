import { Onboarding, QuickActionsDock, QuickCommandBar } from "../quick/ui";
import { globalModalKeys, useGlobalModal, type GlobalModalValue } from "../mainWindow";
import { GlobalModalProvider } from "../mainWindow/ui";
import { useAppUIStore } from "../appearance/appUIStore";
import { useMainWindow, type MainWindowContextValue } from "../../workspace";
import { DocumentMismatchDialog, DstImportOverlay, PublishProgressModal, ResultsReportModal, ResultsToast } from "../../workspace/ui";
import { LoginBlocker } from "../../account/ui";
import { NamingConfigModal } from "../../naming/ui";
import { AboutModal } from "./AboutModal";
import { Toast } from "./Toast";

function MainToast() {
  const { toast, setToast } = useGlobalModal();
  return <Toast toast={toast} onClose={() => setToast((t) => ({ ...t, show: false }))} />;
}

function MainAboutModal() {
  const v = useGlobalModal();
  const locale = useAppUIStore((s) => s.locale);
  return (
    <AboutModal
      open={v.showAboutModal}
      locale={locale}
      appVersion={v.appVersion}
      releaseDate={v.releaseDate}
      onClose={() => v.setShowAboutModal(false)}
      triggerToast={v.triggerToast}
    />
  );
}

/** What the layer's members read of the record. */
function layerValueOf({ state, currentClientId }: MainWindowContextValue): GlobalModalValue {
  const out = {} as Record<string, unknown>;
  for (const key of globalModalKeys) out[key] = key === "clientId" ? currentClientId : state[key];
  return out as GlobalModalValue;
}

/**
 * The main view's global dialogs in their fixed mount order (later ones paint above earlier
 * ones). Every member is always mounted and renders nothing while its flag is off.
 */
export function GlobalDialogLayer() {
  // The layer re-renders only when a key its members read changes.
  const value = useMainWindow(layerValueOf);
  return (
    <GlobalModalProvider value={value}>
      <MainToast />
      <QuickActionsDock />
      <DstImportOverlay />
      <ResultsToast />
      <ResultsReportModal />
      <PublishProgressModal />
      <LoginBlocker />
      <DocumentMismatchDialog />
      <MainAboutModal />
      <NamingConfigModal />
      <QuickCommandBar />
      <Onboarding />
    </GlobalModalProvider>
  );
}
