/** The sidebar with its pages and status buttons; built with the window chrome. */
export function SidebarDock(): null {
  return null;
}
