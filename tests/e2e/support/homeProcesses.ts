import { readdirSync, readFileSync } from "node:fs";

// The processes running with this HOME, which every program a test starts inherits, whose
// program (the command line's first word, or the whole line) matches `command` when given.
export function processesOfHome(home: string, command?: RegExp, wholeLine = false): number[] {
  const found: number[] = [];
  for (const entry of readdirSync("/proc")) {
    const pid = Number(entry);
    if (!/^\d+$/.test(entry) || pid === process.pid) continue;
    try {
      if (command) {
        const line = readFileSync(`/proc/${entry}/cmdline`, "utf8");
        if (!command.test(wholeLine ? line : (line.split("\0")[0] ?? ""))) continue;
      }
      if (readFileSync(`/proc/${entry}/environ`, "utf8").split("\0").includes(`HOME=${home}`)) found.push(pid);
    } catch {
      // ended meanwhile, or not ours to read
    }
  }
  return found;
}

export function killAll(pids: readonly number[]): void {
  for (const pid of pids) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // already gone
    }
  }
}
