// The updater window's calls and the pure helpers of its progress display.
import { closeResource, invoke } from "../frame/bridge/bridge";
import type { UpdateCheckMetadata, UpdateSummary } from "./shellCommands";

/** The update object of a check: a resource of the shell, closable once. */
export interface UpdateObject extends UpdateCheckMetadata {
  close(): Promise<void>;
}

export interface SpeedSample {
  atMs: number;
  bytes: number;
}

export const SPEED_WINDOW_MS = 2000;
const STALE_SAMPLE_MS = 1000;

export function downloadPercent(downloaded: number, total: number | null | undefined): number | null {
  if (total === null || total === undefined || !(total > 0)) return null;
  return Math.min(100, Math.max(0, Math.round((downloaded * 100) / total)));
}

export function downloadSpeedMbps(samples: readonly SpeedSample[], now: number): number {
  const recent = samples.filter((s) => now - s.atMs <= SPEED_WINDOW_MS);
  const first = recent[0];
  const last = recent[recent.length - 1];
  if (recent.length < 2 || !first || !last) return 0;
  if (now - last.atMs > STALE_SAMPLE_MS || !(last.atMs > first.atMs)) return 0;
  return Math.max(0, ((last.bytes - first.bytes) * 8) / ((last.atMs - first.atMs) * 1000));
}

const units = ["B", "KB", "MB", "GB"] as const;

export function formatByteSize(bytes: number, locale: string): string {
  const value = bytes < 0 ? 0 : bytes;
  const index = value >= 1e9 ? 3 : value >= 1e6 ? 2 : value >= 1e3 ? 1 : 0;
  const scaled = value / 1000 ** index;
  const text = new Intl.NumberFormat(locale, { maximumFractionDigits: index === 0 ? 0 : 1 }).format(scaled);
  return `${text} ${units[index]}`;
}

function wrap(meta: UpdateCheckMetadata): UpdateObject {
  let closed = false;
  return {
    ...meta,
    close: async () => {
      if (closed) return;
      closed = true;
      await closeResource(meta.rid);
    },
  };
}

export async function checkForUpdate(): Promise<UpdateObject | null> {
  const meta = await invoke("update_check");
  return meta ? wrap(meta) : null;
}

export async function closeUpdateResource(update: UpdateObject | null): Promise<void> {
  if (!update) return;
  try {
    await update.close();
  } catch {
    console.warn("[Updater] Previous update resource was already unavailable.");
  }
}

/** Runs the check and, beside it, the summary; only a current check may deliver either. */
export async function checkWithSummary(
  getSummary: () => Promise<UpdateSummary>,
  onSummary: (summary: UpdateSummary) => void,
  isCurrent: () => boolean,
): Promise<UpdateObject | null> {
  const checking = checkForUpdate();
  void getSummary()
    .then((summary) => {
      if (isCurrent()) onSummary(summary);
    })
    .catch(() => {});
  const update = await checking;
  if (isCurrent()) return update;
  await closeUpdateResource(update);
  return null;
}

export function mergeUpdateIntoSummary(summary: UpdateSummary, update: UpdateObject | null): UpdateSummary {
  if (!update) return summary;
  const sameVersion = summary.remoteVersion === update.version;
  return {
    ...summary,
    currentVersion: update.currentVersion,
    remoteVersion: update.version,
    notes: update.body ?? (sameVersion ? summary.notes : null),
    publishedAt: update.date ?? (sameVersion ? summary.publishedAt : null),
  };
}
