/** The help panel beside the main content; filled in by the support feature. */
export function HelpPopover(): null {
  return null;
}
