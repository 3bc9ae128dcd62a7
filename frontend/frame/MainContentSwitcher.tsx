import { useEffect } from "react";

import { useAppUIStore } from "./appearance/appUIStore";
import { ErrorBoundary } from "./widgets/ErrorBoundary";
import { useMainWindowContext } from "../workspace";

/** Renders the page of the active tab, each inside its own error boundary. */
export function MainContentSwitcher() {
  const { state, currentClientId } = useMainWindowContext();

  useEffect(() => {
    useAppUIStore.getState().hydrateAppUI({ clientId: currentClientId || "" });
  }, [currentClientId]);

  const page = state.activeTab === "model" ? `model-${state.printMode}` : state.activeTab;
  return (
    <ErrorBoundary key={page}>
      <section
        data-page={page}
        data-active-tab={state.activeTab}
        data-print-mode={state.printMode}
        data-settings-sub-tab={state.activeSettingsSubTab ?? ""}
        data-client-id={currentClientId}
      />
    </ErrorBoundary>
  );
}
