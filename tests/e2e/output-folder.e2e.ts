import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { saveArtifact } from "./support/artifacts";
import { invoke, switchToWindow } from "./support/shell-page";
import { startShellDisplay, stopShellDisplay, type ShellDisplay } from "./support/shellDisplay";
import { waitFor } from "./support/processes";
import type { Session } from "./support/webdriver";
import { requiredEnv } from "./support/environment";

// Output folders through the real shell: a folder reaches the file manager (the opener's
// log), while paths a crafted publish record could name, an executable or an application
// bundle, are refused with their messages and reach nothing.
const shell = requiredEnv("PELVAR_TEST_SHELL_BIN");

interface Opened {
  kind: string;
  target: string;
}

async function refusal(session: Session, path: string): Promise<string> {
  try {
    await invoke(session, "open_output_directory", { path });
  } catch (e) {
    return (e as Error).message;
  }
  return "opened";
}

describe("output folders from the shell", () => {
  let world: ShellDisplay;
  let session: Session | undefined;
  const files = mkdtempSync(join(tmpdir(), "pelvar-outputs-"));
  const openerLog = join(files, "opener.log");
  const outputs = join(files, "Published PDFs");

  beforeAll(async () => {
    world = await startShellDisplay({ PELVAR_OPENER_LOG: openerLog });
    mkdirSync(join(outputs, "Plan 1"), { recursive: true });
    writeFileSync(join(outputs, "tool.command"), "#!/bin/sh\ntouch \"$HOME/ran\"\n");
    chmodSync(join(outputs, "tool.command"), 0o755);
    mkdirSync(join(outputs, "Viewer.app", "Contents", "MacOS"), { recursive: true });
  });
  afterAll(async () => {
    await stopShellDisplay(world, session);
    rmSync(files, { recursive: true, force: true });
  });

  it("opens a folder in the file manager and refuses an executable or a bundle", async () => {
    session = await world.driver.newSession(shell, ["--automation"]);
    try {
      await waitFor("the main window's webview", () => switchToWindow(session!, "main").then(() => true), 30_000);
      await invoke(session, "open_output_directory", { path: `  ${join(outputs, "Plan 1", "..")}  ` });
      const opened = readFileSync(openerLog, "utf8")
        .trim()
        .split("\n")
        .map((line) => JSON.parse(line) as Opened);
      expect(opened).toEqual([{ kind: "open_folder", target: outputs }]);

      expect(await refusal(session, join(outputs, "tool.command"))).toContain("Output path is not a directory.");
      expect(await refusal(session, join(outputs, "Viewer.app"))).toContain(
        "Output directory is an application bundle and cannot be opened.",
      );
      expect(await refusal(session, "Published PDFs")).toContain("Output directory must be an absolute path.");
      expect(readFileSync(openerLog, "utf8").trim().split("\n")).toHaveLength(1);
      expect(existsSync(join(world.root.home, "ran"))).toBe(false);
    } catch (failure) {
      if (existsSync(openerLog)) saveArtifact("output-folder", "opener.log", readFileSync(openerLog, "utf8"));
      saveArtifact("output-folder", "driver.log", world.driver.output());
      throw failure;
    }
  });
});
