/** The main view's dialog layer in its fixed mount order; built with the shared dialogs. */
export function GlobalDialogLayer(): null {
  return null;
}
