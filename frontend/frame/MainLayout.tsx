import { ClientBlocker } from "./ClientBlocker";
import { MainContentSwitcher } from "./MainContentSwitcher";
import { SidebarDock } from "./chrome/SidebarDock";
import { TitleBar } from "./chrome/TitleBar";
import { ErrorBoundary } from "./widgets/ErrorBoundary";
import { GlobalDialogLayer } from "./widgets/GlobalDialogLayer";
import { useMainWindowContext } from "../workspace";
import { HelpPopover } from "../support";
import styles from "./MainLayout.module.css";

/** The main window content: title bar, dialog layer, sidebar, page and client blocker. */
export function MainLayout() {
  const { state } = useMainWindowContext();
  return (
    <div id="main-application-window" className={styles.window}>
      <TitleBar />
      <ErrorBoundary>
        <GlobalDialogLayer />
        <div className={styles.body}>
          <SidebarDock />
          <div className={styles.content}>
            <MainContentSwitcher />
          </div>
          <HelpPopover />
          <ClientBlocker onBackHome={state.onLogoutToDiagnostics} />
        </div>
      </ErrorBoundary>
    </div>
  );
}
