// The main window's keyboard shortcuts as a pure decision: key fields and a summary of the
// state in, one action out. The shortcuts slice applies it.
import { localText } from "../messages/local";
import { interpolate } from "../messages/translate";
import { shortcutTexts } from "./texts";

export interface KeyFields {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey?: boolean;
  /** Alt on a Mac turns letters into symbols; the physical key tells them apart. */
  code?: string;
}

export interface ShortcutSummary {
  /** A text field, search field or list box has the focus. */
  inTextField: boolean;
  /** At least one overlay of the Escape list is open. */
  anyOverlayOpen: boolean;
  activeTab: string;
  publishSuccess: boolean;
  isPublishDisabled: boolean;
}

export type AltTab = "model" | "sheetset" | "history" | "settings";

export type ShortcutAction =
  | { kind: "none" }
  | { kind: "closeOverlays" }
  | { kind: "toggleCommandBar" }
  | { kind: "publish" }
  | { kind: "swallow" } // default prevented, nothing else (Ctrl+P where nothing can be published)
  | { kind: "deleteSelection" }
  | { kind: "selectAll" }
  | { kind: "altTab"; tab: AltTab };

const ALT_KEYS: Record<string, AltTab> = { "1": "model", m: "model", "2": "sheetset", s: "sheetset", "3": "history", h: "history", "4": "settings", g: "settings" };
const ALT_CODES: Record<string, string> = { Digit1: "1", KeyM: "m", Digit2: "2", KeyS: "s", Digit3: "3", KeyH: "h", Digit4: "4", KeyG: "g" };

export function decideShortcut(k: KeyFields, s: ShortcutSummary): ShortcutAction {
  const key = k.key.length === 1 ? k.key.toLowerCase() : k.key;
  const mod = k.ctrlKey || k.metaKey;
  if (key === "Escape") return s.anyOverlayOpen ? { kind: "closeOverlays" } : { kind: "none" };
  if (mod && !k.altKey && key === "k") return { kind: "toggleCommandBar" };
  if (s.inTextField) return { kind: "none" };
  if (mod && !k.altKey && key === "p") {
    const can = (s.activeTab === "model" || s.activeTab === "sheetset") && !s.publishSuccess && !s.isPublishDisabled;
    return can ? { kind: "publish" } : { kind: "swallow" };
  }
  if (key === "Delete" && !mod && !k.altKey) return s.activeTab === "model" ? { kind: "deleteSelection" } : { kind: "none" };
  if (mod && !k.altKey && key === "a") return s.activeTab === "model" ? { kind: "selectAll" } : { kind: "none" };
  if (k.altKey && !mod) {
    const tab = ALT_KEYS[key] ?? (k.code ? ALT_KEYS[ALT_CODES[k.code] ?? ""] : undefined);
    if (tab) return { kind: "altTab", tab };
  }
  return { kind: "none" };
}

const TEXT_ROLES = new Set(["textbox", "searchbox", "combobox", "listbox", "option", "spinbutton", "slider", "grid", "tree", "treegrid", "menu", "menuitem"]);
const NON_TEXT_INPUTS = new Set(["checkbox", "radio", "button", "submit", "reset", "range", "color", "file", "image"]);

/**
 * Whether the focused element takes keys of its own: a text input, a text area, a select,
 * an editable element, or a custom field or list box (by its role), itself or inside one.
 * Row shortcuts (Delete, Ctrl+P, Ctrl+A, Alt keys) leave such elements alone.
 */
export function isTextField(el: Element | null): boolean {
  for (let node: Element | null = el; node; node = node.parentElement) {
    const tag = node.tagName;
    if (tag === "TEXTAREA" || tag === "SELECT") return true;
    if (tag === "INPUT") return !NON_TEXT_INPUTS.has(((node as HTMLInputElement).type || "text").toLowerCase());
    if (node instanceof HTMLElement && (node.isContentEditable || node.getAttribute("contenteditable") === "true" || node.getAttribute("contenteditable") === "")) return true;
    const role = node.getAttribute("role");
    if (role && TEXT_ROLES.has(role)) return true;
  }
  return false;
}

const ALT_TOAST_KEYS = { model: "altModel", sheetset: "altSheetset", history: "altHistory", settings: "altSettings" } as const;

export function altToast(tab: AltTab, lang: string): string {
  return localText(shortcutTexts, ALT_TOAST_KEYS[tab], lang);
}

export function deleteToast(kind: "sheets" | "files", count: number, lang: string): string {
  return interpolate(localText(shortcutTexts, kind === "sheets" ? "removedSheets" : "removedFiles", lang), { count });
}
