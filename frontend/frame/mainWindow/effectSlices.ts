// The frame's effect slices: they receive the merged main-window record and return nothing.
import { useEffect, useRef } from "react";

import { altToast, decideShortcut, deleteToast, isTextField } from "../chrome";
import { rememberOnboardingChoice, routeEffectsOf } from "./routeSlice";
import { useNamingModalStore } from "../../naming";
import type { MainWindowState } from "../../workspace";

export function useRecognitionVisitSlice(_state: object): void {}

type Row = { selected?: unknown; space?: unknown };

/** One Escape entry: whether it is open and how it closes. */
interface EscapeEntry {
  name: string;
  open(s: MainWindowState): boolean;
  close(s: MainWindowState): void;
}

const naming = () => useNamingModalStore.getState();

/** Escape closes every open one of these, in this order, with one press. */
export const ESCAPE_ORDER: readonly EscapeEntry[] = [
  { name: "onboarding", open: (s) => s.showOnboarding, close: (s) => s.setShowOnboarding(false) },
  { name: "command bar", open: (s) => s.showQuickCommandBar, close: (s) => s.setShowQuickCommandBar(false) },
  { name: "naming rule editor", open: () => naming().showNamingConfigModal, close: () => naming().close() },
  { name: "results report", open: (s) => s.showResultsReportModal, close: (s) => s.setShowResultsReportModal(false) },
  { name: "abort confirmation", open: (s) => s.showAbortModal, close: (s) => s.setShowAbortModal(false) },
  { name: "about", open: (s) => s.showAboutModal, close: (s) => s.setShowAboutModal(false) },
  { name: "document mismatch", open: (s) => s.documentMismatch != null, close: (s) => s.closeDocumentMismatch() },
  { name: "sign-in blocker", open: (s) => s.showLoginBlocker, close: (s) => s.setShowLoginBlocker(false) },
  { name: "variable selector", open: () => naming().showVariableSelector, close: () => useNamingModalStore.setState({ showVariableSelector: false }) },
  { name: "output-path history", open: (s) => s.showPathHistoryDropdown, close: (s) => s.setShowPathHistoryDropdown(false) },
  { name: "path selector", open: (s) => s.showPathSelectorPopover, close: (s) => s.setShowPathSelectorPopover(false) },
  { name: "import dropdown", open: (s) => s.showImportDropdown, close: (s) => s.setShowImportDropdown(false) },
  { name: "model import dropdown", open: (s) => s.showModelImportDropdown, close: (s) => s.setShowModelImportDropdown(false) },
  { name: "user popover", open: (s) => s.showUserPopover, close: (s) => s.setShowUserPopover(false) },
  { name: "notification popover", open: (s) => s.showNotificationPopover, close: (s) => s.setShowNotificationPopover(false) },
  { name: "help popover", open: (s) => s.showHelpPopover, close: (s) => s.setShowHelpPopover(false) },
  { name: "CAD popover", open: (s) => s.showCadPopover, close: (s) => s.setShowCadPopover(false) },
  { name: "column customiser", open: (s) => s.showColumnCustomizer, close: (s) => s.setShowColumnCustomizer(false) },
  { name: "advanced configuration", open: (s) => s.showAdvConfig, close: (s) => s.setShowAdvConfig(false) },
  { name: "sheet-set drawer", open: (s) => s.activeSheetSetIdForDrawer != null, close: (s) => s.setActiveSheetSetIdForDrawer(null) },
];

/**
 * The one window keydown listener of the main view, the pointer dismissal of its popovers
 * and dropdowns, and what a route switch or a workflow choice closes.
 */
export function useShortcutsSlice(state: MainWindowState): void {
  const latest = useRef(state);
  latest.current = state;

  useEffect(() => {
    const effects = routeEffectsOf(state);
    if (!effects) return;
    effects.current = {
      closeForRouteSwitch: () => {
        const s = latest.current;
        s.setShowAdvConfig(false);
        s.setShowCadPopover(false);
        s.setShowUserPopover(false);
        s.setShowNotificationPopover(false);
        s.setShowHelpPopover(false);
      },
      chooseWorkflow: (_choice, toast) => {
        const s = latest.current;
        if (toast) s.triggerToast("success", toast);
        if (s.onboardingRemember) rememberOnboardingChoice();
        s.setShowOnboarding(false);
      },
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the ref object belongs to the route slice for the record's whole life
  }, []);

  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      const s = latest.current;
      const open = ESCAPE_ORDER.filter((entry) => entry.open(s));
      const action = decideShortcut(e, {
        inTextField: isTextField(document.activeElement),
        anyOverlayOpen: open.length > 0,
        activeTab: s.activeTab,
        publishSuccess: s.publishSuccess === true,
        isPublishDisabled: s.isPublishDisabled === true,
      });
      switch (action.kind) {
        case "none":
          return;
        case "closeOverlays":
          e.preventDefault();
          for (const entry of open) entry.close(s);
          if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
          return;
        case "toggleCommandBar":
          e.preventDefault();
          s.setShowQuickCommandBar((v) => !v);
          s.setQuickSearchQuery("");
          s.setSelectedQuickIndex(0);
          return;
        case "swallow":
          e.preventDefault();
          return;
        case "publish":
          e.preventDefault();
          window.getSelection()?.removeAllRanges();
          // The multi-drawing page's button promises Ctrl+P too; its batch has its own start.
          void Promise.resolve(s.activeTab === "model" && s.printMode === "single" ? s.onStartBatchPublish() : s.handleStartPublish()).catch(
            () => {},
          );
          return;
        case "selectAll":
          e.preventDefault();
          window.getSelection()?.removeAllRanges();
          s.toggleSelectAll(!s.isAllSelected);
          return;
        case "deleteSelection":
          deleteSelection(s);
          return;
        case "altTab":
          e.preventDefault();
          s.setActiveTab(action.tab);
          if (action.tab === "model") s.setShowAdvConfig(false);
          s.triggerToast("success", altToast(action.tab, s.lang));
          return;
      }
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);

  // Pointer dismissal: a click outside every dropdown root closes the popovers and menus.
  useEffect(() => {
    const inside = (target: EventTarget | null, selector: string) => target instanceof Element && target.closest(selector) !== null;
    const onClick = (e: MouseEvent) => {
      const s = latest.current;
      const anyOpen =
        s.activeRowFormatSelect != null || s.activeDropdown != null || s.showUserPopover || s.showNotificationPopover ||
        s.showHelpPopover || s.showColumnCustomizer || s.showCadPopover;
      if (!anyOpen || inside(e.target, '[data-dropdown-root="true"], [data-dropdown-root=""]')) return;
      s.setActiveRowFormatSelect(null);
      s.setActiveDropdown(null);
      s.setShowUserPopover(false);
      s.setShowNotificationPopover(false);
      s.setShowHelpPopover(false);
      s.setShowColumnCustomizer(false);
      s.setShowCadPopover(false);
    };
    const onMouseDown = (e: MouseEvent) => {
      const s = latest.current;
      if (!inside(e.target, '[data-settings-dropdown="true"]')) s.setActiveSettingsDropdown(null);
      s.setActiveDropdown(null);
      if (!inside(e.target, '[data-advanced-config-trigger], [data-action-capsule], [data-advanced-config-panel]') && !s.advConfigRef?.current?.contains(e.target as Node)) {
        s.setShowAdvConfig(false);
      }
    };
    document.addEventListener("click", onClick);
    document.addEventListener("mousedown", onMouseDown);
    return () => {
      document.removeEventListener("click", onClick);
      document.removeEventListener("mousedown", onMouseDown);
    };
  }, []);
}

function deleteSelection(s: MainWindowState): void {
  if (s.printMode === "batch") {
    const visible = (row: Row) => s.spaceFilter === "all" || row.space === s.spaceFilter;
    const removed = s.sheets.filter((row) => (row as Row).selected === true && visible(row as Row));
    if (removed.length === 0) return;
    const gone = new Set(removed);
    s.setSheets(s.sheets.filter((row) => !gone.has(row)));
    s.triggerToast("success", deleteToast("sheets", removed.length, s.lang));
    return;
  }
  const removed = s.multiFiles.filter((f) => (f as Row).selected === true);
  if (removed.length === 0) return;
  const gone = new Set(removed);
  s.setMultiFiles(s.multiFiles.filter((f) => !gone.has(f)));
  s.triggerToast("success", deleteToast("files", removed.length, s.lang));
}
