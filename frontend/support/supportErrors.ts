/** Maps a command's error to a message key of the `support` section; first match wins. */
export type SupportErrorKey = "signInRequired" | "fileCountError" | "fileSizeError" | "fileTypeError" | "requestFailed";

const RULES: ReadonlyArray<[readonly string[], SupportErrorKey]> = [
  [["authentication_required", "unauthorized"], "signInRequired"],
  [["attachment_limit"], "fileCountError"],
  [["attachment_size", "attachment_changed", "file_too_large", "file_size_invalid"], "fileSizeError"],
  [["attachment_type", "invalid_mime", "unsupported_file", "file_type_not_allowed", "file_signature_invalid"], "fileTypeError"],
];

export function supportErrorKey(error: unknown): SupportErrorKey {
  const text = typeof error === "string" ? error : error instanceof Error ? error.message : String(error);
  for (const [needles, key] of RULES) {
    if (needles.some((n) => text.includes(n))) return key;
  }
  return "requestFailed";
}
