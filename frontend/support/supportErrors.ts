/** Maps a command's error to a message key of the `support` section; first match wins. */
export type SupportErrorKey =
  | "signInRequired" | "fileCountError" | "fileSizeError" | "fileNotFileError" | "fileChangedError" | "fileUnavailableError"
  | "fileTypeError" | "requestFailed";

const RULES: ReadonlyArray<[readonly string[], SupportErrorKey]> = [
  [["authentication_required", "unauthorized"], "signInRequired"],
  [["attachment_limit"], "fileCountError"],
  [["attachment_size", "file_too_large", "file_size_invalid"], "fileSizeError"],
  [["attachment_not_file"], "fileNotFileError"],
  [["attachment_changed"], "fileChangedError"],
  [["attachment_unavailable"], "fileUnavailableError"],
  [["attachment_type", "invalid_mime", "unsupported_file", "file_type_not_allowed", "file_signature_invalid"], "fileTypeError"],
];

/** Errors about the chosen files, shown at the attachments field. */
export const isFileError = (key: string | null): boolean => key !== null && key.startsWith("file");

export function supportErrorKey(error: unknown): SupportErrorKey {
  const text = typeof error === "string" ? error : error instanceof Error ? error.message : String(error);
  for (const [needles, key] of RULES) {
    if (needles.some((n) => text.includes(n))) return key;
  }
  return "requestFailed";
}
