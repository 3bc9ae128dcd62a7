import { useMemo } from "react";

import { Onboarding } from "../quick/Onboarding";
import { QuickActionsDock } from "../quick/QuickActionsDock";
import { QuickCommandBar } from "../quick/QuickCommandBar";
import { GlobalModalProvider, useGlobalModal, type GlobalModalValue } from "../mainWindow/globalModal";
import { useAppUIStore } from "../appearance/appUIStore";
import { DocumentMismatchDialog, DstImportOverlay, HistoryDetailModal, PublishProgressModal, ResultsReportModal, ResultsToast, useMainWindowContext } from "../../workspace";
import { LoginBlocker } from "../../account";
import { NamingConfigModal } from "../../naming";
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

/**
 * The main view's global dialogs in their fixed mount order (later ones paint above earlier
 * ones). Every member is always mounted and renders nothing while its flag is off.
 */
export function GlobalDialogLayer() {
  const { state, currentClientId } = useMainWindowContext();
  const value = useMemo<GlobalModalValue>(() => ({ ...state, clientId: currentClientId }), [state, currentClientId]);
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
      <HistoryDetailModal />
      <QuickCommandBar />
      <Onboarding />
    </GlobalModalProvider>
  );
}
