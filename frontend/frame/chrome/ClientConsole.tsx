import { useMainWindowContext } from "../../workspace";

/** The home page of the main window; built with the home page and its navigation. */
export function ClientConsole(): null {
  useMainWindowContext();
  return null;
}
