export {
  MainWindowProvider,
  MainWindowContext,
  useMainWindowContext,
  type MainWindowProviderProps,
  type MainWindowProviderValue,
  type MainWindowContextValue,
} from "./mainWindow/MainWindowProvider";
export { useMainWindowState, type MainWindowState, type MainWindowStateInput } from "./mainWindow/useMainWindowState";
export { sliceKeys, effectSlices, type DataSliceName } from "./mainWindow/sliceKeys";
export { documentKeyOf } from "./mainWindow/documentKey";
