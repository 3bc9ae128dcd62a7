// What the production script must never carry: the fake bridge's control and any loopback
// development origin (a Plot service on this machine, whatever host form or port).
const LOOPBACK_ORIGIN = /\b(?:https?|wss?):\/\/(?:localhost|127(?:\.\d{1,3}){3}|0\.0\.0\.0|\[::1?\])(?::\d+)?(?![\w.:-])/gi;

/** The loopback origins and development markers found in a built script. */
export function developmentLeftovers(script: string): string[] {
  const found = [...script.matchAll(LOOPBACK_ORIGIN)].map((m) => m[0]);
  for (const marker of ["__PELVAR_FAKE__", "VITE_PELVAR_DEV_PLOT_ORIGIN"]) {
    if (script.includes(marker)) found.push(marker);
  }
  return found;
}
