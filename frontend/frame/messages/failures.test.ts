import { describe, expect, it } from "vitest";

import { describeFailure, FAILURE_CODES, failureDetailsLine, knownFailureMessage } from "./failures";
import type { LocaleCode } from "./locale";

const locales: LocaleCode[] = ["en-US", "zh-CN", "zh-TW"];

describe("failure texts", () => {
  // One raw text per family the shell, the updater and the Plot service send.
  const known = [
    "Could not reach the update endpoint: Failed to connect to 127.0.0.1 port 9: Couldn't connect to server",
    "Unable to reach the update server: timeout",
    "Update endpoint returned 503 Service Unavailable",
    "Invalid release manifest: missing field",
    "Update signature does not match the package",
    "Could not download the update: reset",
    "Update download was cancelled",
    "Unable to install the update: disk full",
    "Invalid update endpoint: none is configured",
    "Unable to force-close AutoCAD PID 12: denied",
    "The rules file must be a JSON object",
    "Unsupported naming rules file version",
    "A rules file holds at most 1000 rules",
    "Rule 3: blank name",
    "Please select a local JSON file.",
    "Could not save the rules file: File too large",
    "Output path is not a directory.",
    FAILURE_CODES.outputFolderEmpty,
  ];

  it.each(known)("%s: a catalogue sentence in every locale, with no English left in Chinese", (raw) => {
    for (const locale of locales) {
      const message = knownFailureMessage(raw, locale);
      expect(message, locale).not.toBeNull();
      if (locale !== "en-US") expect(message, locale).not.toContain(raw);
      if (locale !== "en-US") expect(message!.replace(/AutoCAD|JSON/g, ""), locale).not.toMatch(/[A-Za-z]{3}/);
    }
  });

  it("keeps the raw text for the details line, except the web UI's own codes", () => {
    const failure = describeFailure(new Error("Rule 3: blank name"), "zh-TW");
    expect(failure).toEqual({ message: "檔案中的第 3 條規則無效。", details: "Rule 3: blank name", known: true });
    expect(failureDetailsLine(failure, "zh-TW")).toBe("詳細資訊：Rule 3: blank name");
    expect(describeFailure(FAILURE_CODES.outputFolderEmpty, "en-US").details).toBe("");
  });

  it("gives an unknown text the generic sentence and keeps it as details", () => {
    expect(describeFailure("socket hang up", "zh-CN")).toEqual({ message: "出现了意外错误。", details: "socket hang up", known: false });
  });
});
