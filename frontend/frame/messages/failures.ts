// Failure texts of the shell, the Plot service and the web UI's own checks, mapped to catalogue
// messages: the user reads a sentence in their language, the raw text goes to a details line.
import { errorText } from "../lib/errorText";
import type { LocaleCode } from "./locale";
import { translate } from "./translate";

export interface UserFailure {
  /** The catalogue sentence in the UI language. */
  message: string;
  /** The raw text behind it, for a details line; empty where it says nothing more. */
  details: string;
  /** Whether a catalogue entry knew the text; unknown texts get the generic sentence. */
  known: boolean;
}

/** Codes the web UI throws itself; the raw text of such a failure is the code. */
export const FAILURE_CODES = {
  outputFolderEmpty: "output_directory_empty",
  outputFolderNoOpener: "output_directory_no_opener",
} as const;

type FailureKey =
  | "updateUnreachable" | "updateServerError" | "updateInvalidRelease" | "updateNotVerified" | "updateDownloadFailed"
  | "updateDownloadCancelled" | "updateInstallFailed" | "updateNotConfigured" | "updateCadCheckFailed"
  | "rulesNotRulesFile" | "rulesVersion" | "rulesTooMany" | "rulesRuleInvalid" | "rulesLocalFile" | "rulesRegularFile"
  | "rulesReadFailed" | "rulesSaveFailed" | "rulesExportName" | "outputFolderEmpty" | "outputFolderNoOpener"
  | "outputFolderNotAbsolute" | "outputFolderMissing" | "outputFolderNotFolder" | "outputFolderIsApp" | "outputFolderOpenFailed";

/** Known texts by their start (the rest is a cause the details line shows), first match wins. */
const KNOWN: readonly { pattern: RegExp; key: FailureKey }[] = [
  { pattern: /^(Could not reach the update endpoint|Unable to reach the update server)\b/, key: "updateUnreachable" },
  { pattern: /^(Update endpoint returned|Update server returned \d|Update download returned)\b/, key: "updateServerError" },
  { pattern: /^(Invalid release manifest|Invalid update metadata|Release manifest has no package|Update server returned metadata|Update package URL must use HTTPS)\b/, key: "updateInvalidRelease" },
  { pattern: /^(Update signature|Invalid update signature|Invalid updater public key)\b/, key: "updateNotVerified" },
  { pattern: /^(Could not download the update|Update download stalled|Update package is larger than)\b/, key: "updateDownloadFailed" },
  { pattern: /^Update download was cancelled\b/, key: "updateDownloadCancelled" },
  { pattern: /^(Unable to install the update|Unable to locate the running app|Plot runtime identity changed|Plot is running without a verified runtime)\b/, key: "updateInstallFailed" },
  { pattern: /^Invalid update endpoint\b/, key: "updateNotConfigured" },
  { pattern: /^(Unable to force-close AutoCAD|AutoCAD is running but|Unable to inspect AutoCAD processes|Unable to access macOS running applications|(Invalid|Unsafe) AutoCAD process ID)\b/, key: "updateCadCheckFailed" },
  { pattern: /^(The rules file must be a JSON object|The file is not a naming rules file|Field 'rules' must be an array)/, key: "rulesNotRulesFile" },
  { pattern: /^Unsupported naming rules file version/, key: "rulesVersion" },
  { pattern: /^A rules file holds at most 1000 rules/, key: "rulesTooMany" },
  { pattern: /^Rule \d+: /, key: "rulesRuleInvalid" },
  { pattern: /^Please select a local JSON file\./, key: "rulesLocalFile" },
  { pattern: /^Please select a regular JSON file\./, key: "rulesRegularFile" },
  { pattern: /^Could not read the rules file\b/, key: "rulesReadFailed" },
  { pattern: /^Could not save the rules file\b/, key: "rulesSaveFailed" },
  { pattern: /^Invalid export file name\./, key: "rulesExportName" },
  { pattern: /^Output directory must be an absolute path\./, key: "outputFolderNotAbsolute" },
  { pattern: /^Output directory does not exist\./, key: "outputFolderMissing" },
  { pattern: /^Output path is not a directory\./, key: "outputFolderNotFolder" },
  { pattern: /^Output directory is an application bundle/, key: "outputFolderIsApp" },
  { pattern: /^Unable to (open|resolve) output directory: /, key: "outputFolderOpenFailed" },
  { pattern: new RegExp(`^${FAILURE_CODES.outputFolderEmpty}$`), key: "outputFolderEmpty" },
  { pattern: new RegExp(`^${FAILURE_CODES.outputFolderNoOpener}$`), key: "outputFolderNoOpener" },
];

/** The catalogue sentence of a known failure text, or null. */
export function knownFailureMessage(raw: string, locale: LocaleCode): string | null {
  const text = raw.trim();
  const hit = KNOWN.find(({ pattern }) => pattern.test(text));
  if (!hit) return null;
  const number = /^Rule (\d+): /.exec(text)?.[1] ?? "";
  return translate(locale, "common", `failures.${hit.key}`, { number });
}

/** What a failure shows: its catalogue sentence (or the generic one) and the raw text as details. */
export function describeFailure(error: unknown, locale: LocaleCode): UserFailure {
  const raw = errorText(error).trim();
  const known = knownFailureMessage(raw, locale);
  const isCode = Object.values(FAILURE_CODES).includes(raw as never);
  if (known !== null) return { message: known, details: isCode ? "" : raw, known: true };
  return { message: translate(locale, "common", "failures.unknown"), details: raw, known: false };
}

/** The details line's text, or "" when there are none. */
export function failureDetailsLine(failure: UserFailure, locale: LocaleCode): string {
  return failure.details ? translate(locale, "common", "failures.details", { text: failure.details }) : "";
}
