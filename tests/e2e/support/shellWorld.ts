import { afterAll, beforeAll } from "vitest";

import { saveArtifact } from "./artifacts";
import type { CadHostProcess } from "./cadHost";
import type { TestRoot } from "./environment";
import { startShellDisplay, stopShellDisplay, type ShellDisplay } from "./shellDisplay";
import type { WebDriver } from "./webdriver";

// A describe block's world for tests of the shell's main window: a fresh home with its
// display and driver, and the CAD hosts the test starts, all stopped after the block (a host
// that did not end cleanly leaves its log as an artifact).
export interface ShellWorld {
  readonly root: TestRoot;
  readonly driver: WebDriver;
  readonly hosts: CadHostProcess[];
}

export function useShellWorld(file: string, extraEnv: NodeJS.ProcessEnv = {}): ShellWorld {
  let display: ShellDisplay | undefined;
  const hosts: CadHostProcess[] = [];
  const world: ShellWorld = {
    get root() {
      if (!display) throw new Error("the shell world is not started");
      return display.root;
    },
    get driver() {
      if (!display) throw new Error("the shell world is not started");
      return display.driver;
    },
    hosts,
  };
  beforeAll(async () => {
    display = await startShellDisplay(extraEnv);
  });
  afterAll(async () => {
    for (const [i, host] of hosts.entries()) {
      const code = await host.process.stop();
      if (code !== 0) saveArtifact(file, hosts.length > 1 ? `cad-host-${i}.log` : "cad-host.log", host.process.output());
    }
    await stopShellDisplay(display);
  });
  return world;
}
