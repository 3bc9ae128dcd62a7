import { useStateRecord, type StateRecord } from "../lib/stateRecord";

export interface OverlayFields {
  showCadPopover: boolean;
  showUserPopover: boolean;
  showNotificationPopover: boolean;
  showHelpPopover: boolean;
  isHelpMaximized: boolean;
  showLoginBlocker: boolean;
  showAboutModal: boolean;
  /** The open drop-down of a page, by its name. */
  activeDropdown: string | null;
  /** The open drop-down of a settings page, by its name. */
  activeSettingsDropdown: string | null;
}

export type OverlaysSlice = StateRecord<OverlayFields>;

export function initialOverlayFields(): OverlayFields {
  return {
    showCadPopover: false,
    showUserPopover: false,
    showNotificationPopover: false,
    showHelpPopover: false,
    isHelpMaximized: false,
    showLoginBlocker: false,
    showAboutModal: false,
    activeDropdown: null,
    activeSettingsDropdown: null,
  };
}

export function useOverlaysSlice(): OverlaysSlice {
  return useStateRecord(initialOverlayFields);
}
