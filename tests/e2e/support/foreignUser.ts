import { chmodSync, chownSync, copyFileSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

import { start, waitFor, type Started } from "./processes";
import { RUNTIME_JSON } from "./shellDisplay";

// Another user of the same machine (the unprivileged uid 65534) probing the Plot service of a
// test home while a journey runs: every route and hub, without the token, with a made-up one
// and with any it can read off the process list, and the runtime file that holds it.

const PROBE = fileURLToPath(new URL("../tools/foreign-user-probe.mjs", import.meta.url));
const FOREIGN_UID = 65534;

export interface ProbeAttempt {
  kind: "runtime-file" | "route" | "hub" | "hub-negotiate" | "round-end";
  method?: string;
  path?: string;
  token?: "none" | "made-up" | "harvested";
  status?: number | string;
  result?: string;
}

export interface ForeignUser {
  /** Stops the probe after the round under way and hands back every attempt it made. */
  finish(): Promise<ProbeAttempt[]>;
}

// Starts the probe; it needs root to take the other uid (as the test tiers run), and fails the
// journey with that reason elsewhere rather than skip the check.
export async function probeAsForeignUser(origin: string, home: string): Promise<ForeignUser> {
  if (process.getuid?.() !== 0) throw new Error("probing as another user needs root (setpriv to uid 65534)");
  // The probe and its record live where that user can read and write; the test home is not.
  const dir = mkdtempSync(join(tmpdir(), "pelvar-foreign-"));
  chmodSync(dir, 0o755);
  const script = join(dir, "probe.mjs");
  copyFileSync(PROBE, script);
  chmodSync(script, 0o644);
  const out = join(dir, "attempts.jsonl");
  chownSync(dir, FOREIGN_UID, FOREIGN_UID);
  const env = { PATH: process.env.PATH, HOME: dir, LANG: "C.UTF-8" };
  const args = [`--reuid=${FOREIGN_UID}`, `--regid=${FOREIGN_UID}`, "--clear-groups", "--", process.execPath, script, origin, join(home, ...RUNTIME_JSON), out];
  const probe: Started = start("setpriv", args, env);
  const attempts = () =>
    existsSync(out)
      ? readFileSync(out, "utf8")
          .split("\n")
          .filter(Boolean)
          .map((line) => JSON.parse(line) as ProbeAttempt)
      : [];
  // One whole round before the journey goes on, so the probe is known to work (a probe that
  // ended fails at once, with what it printed); a probe that never got there is stopped and its
  // folder removed, since no one will finish it.
  const ended = probe.exited.then((code) => {
    throw new Error(`the probe ended with ${code}: ${probe.output()}`);
  });
  try {
    await Promise.race([waitFor("the other user's first round of probes", () => (attempts().some((a) => a.kind === "round-end") ? true : undefined), 60_000), ended]);
  } catch (e) {
    await probe.stop("SIGKILL");
    rmSync(dir, { recursive: true, force: true });
    throw e;
  }
  return {
    async finish() {
      probe.child.kill("SIGTERM");
      await Promise.race([probe.exited, new Promise((r) => setTimeout(r, 20_000))]);
      await probe.stop("SIGKILL");
      const all = attempts();
      rmSync(dir, { recursive: true, force: true });
      return all;
    },
  };
}

/** What got through: every attempt that was not refused (health alone may answer). */
export function grantedToForeignUser(attempts: ProbeAttempt[]): ProbeAttempt[] {
  return attempts.filter((a) => {
    if (a.kind === "round-end") return false;
    if (a.kind === "runtime-file") return a.result === "read";
    if (a.method === "GET" && a.path === "/api/lifecycle/health") return a.status !== 200;
    return a.status !== 401;
  });
}

/** Processes of any user whose command line shows the secret (everyone can read those). */
export function commandLinesShowing(secret: string): string[] {
  const found: string[] = [];
  for (const pid of readdirSync("/proc")) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const line = readFileSync(`/proc/${pid}/cmdline`, "utf8").replaceAll("\0", " ");
      if (line.includes(secret)) found.push(`${pid}: ${line}`);
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

/** The connection token in the runtime file of this home. */
export function connectionTokenOf(home: string): string {
  const runtime = JSON.parse(readFileSync(join(home, ...RUNTIME_JSON), "utf8")) as { connectionToken?: string };
  if (!runtime.connectionToken) throw new Error("the runtime file names no connection token");
  return runtime.connectionToken;
}
