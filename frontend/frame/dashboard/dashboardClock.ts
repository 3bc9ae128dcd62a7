// Times the diagnostics dashboard shows. Pure: the clock is an argument.

const two = (n: number) => String(n).padStart(2, "0");

/** Whole seconds since the service started; 0 when the start time is missing, unreadable or ahead. */
export function uptimeSeconds(nowMs: number, startedAt: string | undefined | null): number {
  const started = startedAt ? Date.parse(startedAt) : Number.NaN;
  if (Number.isNaN(started)) return 0;
  return Math.max(0, Math.floor((nowMs - started) / 1000));
}

/** Hours, minutes and seconds, each at least two digits; hours are not limited to 99. */
export function formatUptime(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${two(Math.floor(s / 3600))}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
}

/** A log entry's stamp: the local time on a 24-hour clock. */
export function logStamp(date: Date): string {
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}
