import { spawn, type ChildProcess } from "node:child_process";
import { appendFileSync } from "node:fs";

/** A child process whose standard error and exit are followed by the test. */
export interface TrackedProcess {
  child: ChildProcess;
  stderr(): string;
  /** The exit status once it has ended; undefined while it runs. */
  exitCode(): number | null | undefined;
  exited: Promise<number | null>;
}

export interface SpawnOptions {
  cwd?: string;
  env: NodeJS.ProcessEnv;
  /** Also appends the standard error to this file, for test files in other processes to read. */
  stderrFile?: string;
}

export function spawnTracked(exe: string, args: string[], options: SpawnOptions): TrackedProcess {
  let err = "";
  let code: number | null | undefined;
  const child = spawn(exe, args, { cwd: options.cwd, env: options.env, stdio: ["ignore", "ignore", "pipe"] });
  child.stderr?.on("data", (c: Buffer) => {
    err += c.toString("utf8");
    if (options.stderrFile) appendFileSync(options.stderrFile, c);
  });
  const exited = new Promise<number | null>((resolve) =>
    child.on("exit", (status) => {
      code = status;
      resolve(status);
    }),
  );
  return { child, stderr: () => err, exitCode: () => code, exited };
}
