import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { start, waitFor, type Started } from "./processes";

export interface PlatformReady {
  api: string;
  control: string;
  overrideFile: string;
  controlToken: string;
}

export interface WebPlatform {
  ready: PlatformReady;
  /** Its own folder: state, the seed, and room for the test's files; removed by stop(). */
  stateDir: string;
  process: Started;
  /** One call of the control API, which needs the ready file's token. */
  control<T = any>(method: string, path: string, body?: unknown): Promise<T>;
  stop(): Promise<number | null>;
}

// One call of the stand-in's control API, which needs the ready file's token.
export async function platformControl<T = any>(
  ready: Pick<PlatformReady, "control" | "controlToken">,
  method: string,
  path: string,
  body?: unknown,
): Promise<T> {
  const reply = await fetch(`${ready.control}${path}`, {
    method,
    headers: { "X-Control-Token": ready.controlToken, "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!reply.ok) throw new Error(`control ${path}: ${reply.status} ${await reply.text()}`);
  return (await reply.json()) as T;
}

// Starts the web platform stand-in on free ports with the given seed, in a fresh folder.
export async function startWebPlatform(binary: string, seed: object, name: string): Promise<WebPlatform> {
  const stateDir = join(process.env.TMPDIR ?? "/tmp", `pelvar-${name}-${process.pid}-${Date.now()}`);
  mkdirSync(stateDir, { recursive: true, mode: 0o700 });
  const seedFile = join(stateDir, "seed.json");
  writeFileSync(seedFile, JSON.stringify(seed));
  const started = start(binary, ["--state-dir", stateDir, "--seed", seedFile], {
    PATH: process.env.PATH,
    HOME: stateDir,
    PELVAR_TEST_RUN: process.env.PELVAR_TEST_RUN,
  });
  const readyFile = join(stateDir, "ready.json");
  const ready = await waitFor<PlatformReady>(
    "the web platform stand-in",
    () => (existsSync(readyFile) ? JSON.parse(readFileSync(readyFile, "utf8")) : undefined),
    30_000,
  );
  return {
    ready,
    stateDir,
    process: started,
    control: (method, path, body) => platformControl(ready, method, path, body),
    stop: async () => {
      const code = await started.stop();
      rmSync(stateDir, { recursive: true, force: true });
      return code;
    },
  };
}
