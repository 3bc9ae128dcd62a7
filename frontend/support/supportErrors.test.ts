import { describe, expect, it } from "vitest";

import { supportErrorKey } from "./supportErrors";

describe("supportErrorKey", () => {
  it.each<[unknown, string]>([
    ["authentication_required", "signInRequired"],
    ["unauthorized", "signInRequired"],
    ["attachment_limit", "fileCountError"],
    ["attachment_size", "fileSizeError"],
    ["attachment_not_file", "fileNotFileError"],
    ["attachment_changed", "fileChangedError"],
    ["attachment_unavailable", "fileUnavailableError"],
    ["file_size_invalid", "fileSizeError"],
    ["file_too_large", "fileSizeError"],
    ["invalid_mime", "fileTypeError"],
    ["file_type_not_allowed", "fileTypeError"],
    ["file_signature_invalid", "fileTypeError"],
    ["network_error", "requestFailed"],
    [new Error("authentication_required"), "signInRequired"],
    [undefined, "requestFailed"],
  ])("%s", (error, key) => {
    expect(supportErrorKey(error)).toBe(key);
  });
});
