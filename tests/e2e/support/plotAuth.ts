import { readFileSync } from "node:fs";
import { join } from "node:path";

// The Plot service answers only its own user: every call but health must carry the
// connection token of its runtime.json. The tests are that user, so Node's fetch adds the
// token by itself for any origin that a test home's runtime.json names, read afresh at each
// call (a restarted service has a new one). A request that sets its own Authorization keeps it.

const RUNTIME = ["Library", "Application Support", "VaskorPelvar", "runtime.json"];
const homes = new Set<string>();
let installed = false;

/** The token the service at `origin` wants, from the runtime.json of a registered home. */
export function plotTokenFor(origin: string): string | undefined {
  for (const home of homes) {
    try {
      const runtime = JSON.parse(readFileSync(join(home, ...RUNTIME), "utf8")) as Record<string, unknown>;
      if (runtime.origin !== origin) continue;
      const token = runtime.connectionToken ?? runtime.shutdownToken;
      if (typeof token === "string") return token;
    } catch {
      // no service in this home right now
    }
  }
  return undefined;
}

function originOf(input: string | URL | Request): string | undefined {
  try {
    return new URL(typeof input === "string" ? input : input instanceof URL ? input.href : input.url).origin;
  } catch {
    return undefined;
  }
}

/** Stops looking in `home`, once it is gone: every local fetch, WebDriver's too, asks each home left. */
export function forgetPlotCalls(home: string): void {
  homes.delete(home);
}

/** Makes Node's fetch carry the token to the Plot service of `home`. */
export function authorizePlotCalls(home: string): void {
  homes.add(home);
  if (installed) return;
  installed = true;
  const original = globalThis.fetch;
  globalThis.fetch = (input: string | URL | Request, init?: RequestInit) => {
    const origin = originOf(input);
    const token = origin?.startsWith("http://127.0.0.1:") ? plotTokenFor(origin) : undefined;
    const headers = new Headers(init?.headers ?? (input instanceof Request ? input.headers : undefined));
    if (!token || headers.has("Authorization")) return original(input, init);
    headers.set("Authorization", `Bearer ${token}`);
    return original(input, { ...init, headers });
  };
}
