import { SidebarDockProvider, sidebarDockKeys } from "./chrome";
import { SidebarDock } from "./chrome/ui";
import { UserPopover } from "../account/ui";
import { NotificationPopover } from "../support/ui";
import { useMainWindowPick } from "../workspace";

/**
 * The main window's sidebar: what the dock and its popovers show of the main-window state as
 * the dock's context, and the popovers it holds.
 */
export function MainSidebar() {
  const dock = useMainWindowPick(sidebarDockKeys);
  return (
    <SidebarDockProvider value={dock}>
      <SidebarDock userPopover={<UserPopover />} renderNotifications={(props) => <NotificationPopover {...props} />} />
    </SidebarDockProvider>
  );
}
