// The update preferences both windows share through local storage: the skipped version and
// the snooze of the notice, kept per update server and target.
import { readStored, removeStored, writeStored } from "../frame/lib/storage";
import { UPDATE_IGNORED_PREFIX, UPDATE_SNOOZED_PREFIX } from "../frame/lib/storageKeys";
import type { UpdateSummary } from "./shellCommands";

export const SNOOZE_MS = 86_400_000;

const strictVersion = /^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)$/;

/** major.minor.patch of decimal parts without leading zeros; nothing else. */
export function parseStrictVersion(text: string | null | undefined): [bigint, bigint, bigint] | null {
  if (typeof text !== "string") return null;
  const m = strictVersion.exec(text);
  if (!m) return null;
  const [, major = "", minor = "", patch = ""] = m;
  return [BigInt(major), BigInt(minor), BigInt(patch)];
}

export function isNewerVersion(remote: string | null | undefined, current: string | null | undefined): boolean {
  if (!remote) return false;
  const r = parseStrictVersion(remote);
  const c = parseStrictVersion(current);
  if (!r || !c) return false;
  for (let i = 0; i < 3; i++) {
    const a = r[i] as bigint;
    const b = c[i] as bigint;
    if (a !== b) return a > b;
  }
  return false;
}

export type PreferenceSummary = Pick<UpdateSummary, "remoteVersion" | "currentVersion" | "target" | "updateBaseUrl">;

export function preferenceKey(summary: Pick<UpdateSummary, "target" | "updateBaseUrl">): string {
  return `${summary.updateBaseUrl.replace(/\/+$/, "")}|${summary.target}`;
}

export function isVersionIgnored(summary: PreferenceSummary): boolean {
  if (!summary.remoteVersion) return false;
  return readStored(UPDATE_IGNORED_PREFIX + preferenceKey(summary)) === summary.remoteVersion;
}

export function setVersionIgnored(summary: PreferenceSummary, ignored: boolean): void {
  if (!summary.remoteVersion) return;
  const key = UPDATE_IGNORED_PREFIX + preferenceKey(summary);
  if (ignored) {
    writeStored(key, summary.remoteVersion);
  } else if (readStored(key) === summary.remoteVersion) {
    removeStored(key);
  }
}

export function snoozeUpdate(summary: PreferenceSummary, now: number): void {
  if (!summary.remoteVersion) return;
  writeStored(
    UPDATE_SNOOZED_PREFIX + preferenceKey(summary),
    JSON.stringify({ version: summary.remoteVersion, until: now + SNOOZE_MS }),
  );
}

export function shouldShowUpdateNotice(summary: PreferenceSummary, now: number): boolean {
  if (!isNewerVersion(summary.remoteVersion, summary.currentVersion)) return false;
  if (isVersionIgnored(summary)) return false;
  const raw = readStored(UPDATE_SNOOZED_PREFIX + preferenceKey(summary));
  if (raw === null) return true;
  let record: unknown;
  try {
    record = JSON.parse(raw);
  } catch {
    return true;
  }
  if (typeof record !== "object" || record === null) return true;
  const { version, until } = record as { version?: unknown; until?: unknown };
  if (version !== summary.remoteVersion) return true;
  if (typeof until !== "number" || Number.isNaN(until)) return true;
  return now >= until;
}

/** Same release of the same server and target: the displayed object can stay. */
export function sameRelease(a: PreferenceSummary | null, b: PreferenceSummary | null): boolean {
  if (!a || !b) return false;
  return a.remoteVersion === b.remoteVersion && a.target === b.target && a.updateBaseUrl === b.updateBaseUrl;
}
