export {
  MainWindowProvider,
  MainWindowContext,
  useMainWindowContext,
  type MainWindowProviderProps,
  type MainWindowState,
  type MainWindowContextValue,
} from "./mainWindow/MainWindowProvider";
