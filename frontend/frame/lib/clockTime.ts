// The time of day a log line is stamped with.
const formats = new Map<string, Intl.DateTimeFormat>();

/**
 * What `toLocaleTimeString(locale, { hour12: false })` writes, with its format built once per
 * locale: building the format is nearly all of that call's cost, and a run stamps a line or
 * two per frame.
 */
export function clockTime(locale: string, at: Date = new Date()): string {
  let format = formats.get(locale);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, { hour: "numeric", minute: "numeric", second: "numeric", hour12: false });
    formats.set(locale, format);
  }
  return format.format(at);
}
