import { ClientBlocker } from "./ClientBlocker";
import { MainContentSwitcher } from "./MainContentSwitcher";
import { MainTitleBar } from "./chrome/ui";
import { MainSidebar } from "./MainSidebar";
import { ErrorBoundary } from "./widgets/ErrorBoundary";
import { GlobalDialogLayer } from "./widgets/GlobalDialogLayer";
import { useMainWindowPick } from "../workspace";
import { HelpPopover } from "../support/ui";
import styles from "./MainLayout.module.css";

const layoutKeys = ["isMaximized", "isAlwaysOnTop", "mainWindowRef", "onLogoutToDiagnostics"] as const;

/** The main window content: title bar, dialog layer, sidebar, page and client blocker. */
export function MainLayout() {
  const state = useMainWindowPick(layoutKeys);
  const classes = [styles.window, state.isMaximized ? "is-maximized" : "", state.isAlwaysOnTop ? "is-always-on-top" : ""];
  return (
    <div
      id="main-application-window"
      ref={state.mainWindowRef}
      className={classes.filter(Boolean).join(" ")}
      data-maximized={state.isMaximized || undefined}
      data-always-on-top={state.isAlwaysOnTop || undefined}
    >
      <MainTitleBar />
      <ErrorBoundary>
        <GlobalDialogLayer />
        <div className={styles.body}>
          <MainSidebar />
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
