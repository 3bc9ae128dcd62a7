/** The text of a failure: an Error's message, else the value itself as text. */
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === "string") return e;
  if (e === undefined) return "undefined";
  try {
    return typeof e === "object" ? JSON.stringify(e) : String(e);
  } catch {
    return String(e);
  }
}
