// The dialog layer's context provider, for the layer that mounts the dialogs.
export { GlobalModalProvider } from "./globalModal";
