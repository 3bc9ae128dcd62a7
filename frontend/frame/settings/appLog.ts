// Diagnostic records of the settings screens, posted to the page's own origin. Fire and
// forget: nothing waits for them and no failure is ever reported.

export interface AppLogEntry {
  category?: string;
  level?: string;
  message: string;
  client?: string;
  scope?: string;
  /** A JSON text. */
  detailJson?: string;
}

const orDefault = (value: string | undefined, fallback: string) => (value ? value : fallback);

/** The body as posted: every field in its fixed order, empty ones given their defaults. */
export function appLogBody(entry: AppLogEntry): string {
  return JSON.stringify({
    category: orDefault(entry.category, "systemsettings"),
    level: orDefault(entry.level, "info"),
    message: entry.message,
    client: orDefault(entry.client, "shell-ui"),
    scope: orDefault(entry.scope, "unknown"),
    detailJson: entry.detailJson ?? "",
  });
}

export function appLog(entry: AppLogEntry): void {
  try {
    void fetch("/api/applog/app-log", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: appLogBody(entry),
    }).catch(() => {});
  } catch {
    // No fetch, or a page origin that cannot take the request.
  }
}
