import { useMainWindowPick } from "../../workspace";
import { TitleBar } from "./TitleBar";

const titleBarKeys = ["windowCtrl", "headerT", "windowStyle", "isAlwaysOnTop", "isMaximized"] as const;

/** The main window's title bar, fed from the main-window state. */
export function MainTitleBar() {
  const state = useMainWindowPick(titleBarKeys);
  const { windowCtrl, headerT } = state;
  return (
    <TitleBar
      windowStyle={state.windowStyle}
      isPinned={state.isAlwaysOnTop}
      isMaximized={state.isMaximized}
      i18n={{ close: headerT.close, minimize: headerT.minimize, maximize: headerT.maximize, restore: headerT.restore, pin: headerT.pinOnTop, unpin: headerT.unpinOnTop }}
      onClose={windowCtrl.handleClose}
      onMinimize={windowCtrl.handleMinimize}
      onMaximize={windowCtrl.handleMaximize}
      onTogglePin={windowCtrl.handleTogglePin}
      onDoubleClick={windowCtrl.handleMaximize}

    />
  );
}
