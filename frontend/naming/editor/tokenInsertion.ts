// Where a variable token lands in a formula field, and where the caret goes after it.
import type { FormulaField } from "./namingModalStore";

export interface TextSelection {
  start: number;
  end: number;
}

export interface Insertion {
  text: string;
  /** The caret, right after the inserted text. */
  caret: number;
}

/** Replaces the selection, both ends clamped to the text and the end never before the start. */
export function insertAtSelection(value: string, selection: TextSelection, inserted: string): Insertion {
  const start = Math.max(0, Math.min(selection.start, value.length));
  const end = Math.max(start, Math.min(selection.end, value.length));
  return { text: value.slice(0, start) + inserted + value.slice(end), caret: start + inserted.length };
}

const folderFields: ReadonlySet<FormulaField> = new Set(["path", "mergePath"]);

/** A token goes into a folder field as a whole folder: "/" follows unless one already does. */
export function insertToken(field: FormulaField, value: string, selection: TextSelection, token: string): Insertion {
  const end = Math.max(0, Math.min(Math.max(selection.start, selection.end), value.length));
  const needsSlash = folderFields.has(field) && value[end] !== "/";
  return insertAtSelection(value, selection, needsSlash ? `${token}/` : token);
}
