import { execFileSync, spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statfsSync, statSync, writeFileSync } from "node:fs";
import { basename, join, resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { saveArtifact } from "./support/artifacts";
import { hostMisuse, startCadHost, type CadHostProcess } from "./support/cadHost";
import { pdfsUnder } from "./support/drawings";
import { requiredEnv, type TestRoot } from "./support/environment";
import { waitForReadyClient, type CadClient } from "./support/mainWindow";
import { waitFor } from "./support/processes";
import { switchToWindow } from "./support/shell-page";
import { RUNTIME_JSON, startShellDisplay, stopShellDisplay, type ShellDisplay } from "./support/shellDisplay";
import type { Session, WebDriver } from "./support/webdriver";

// What a user meets when publishing the current drawing goes wrong, in the real shell: the
// output folder is read-only, the disk is full, the CAD program quits mid-publish, the Plot
// service is killed mid-publish. Each run ends with a message that names the cause, leaves no
// partial PDF, is marked in the history, and the next publish in the same window works.
const shell = requiredEnv("PELVAR_TEST_SHELL_BIN");
const cadHost = requiredEnv("PELVAR_TEST_CADHOST_BIN");
const bundle = requiredEnv("PELVAR_TEST_PLUGIN_BUNDLE");
const FILE = "publish-faults";
const DRAWING = resolve(__dirname, "..", "..", "frontend", "browser-tests", "fixtures", "three-frames.dwg");
const FRAMES = 3;

interface HistoryTask {
  id: string;
  status: string;
  successCount: number;
  failureCount: number;
  documents?: Array<{ status: string; errorMessage: string }>;
}

// Every file below a folder, hidden ones included.
function filesUnder(dir: string): string[] {
  if (!existsSync(dir)) return [];
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? filesUnder(path) : [path];
  });
}

const emptyFolder = (dir: string) => {
  for (const name of readdirSync(dir)) rmSync(join(dir, name), { recursive: true, force: true });
};
const qpdfChecks = (pdf: string) => spawnSync("qpdf", ["--check", pdf]).status === 0;

// Mounting needs root in a private mount namespace, which the test tiers run in; elsewhere
// the folder is made read-only by its mode and the full disk is the CAD host's injected one.
function tryMount(options: string, at: string): boolean {
  return spawnSync("mount", ["-t", "tmpfs", "-o", options, "tmpfs", at]).status === 0;
}
function unmount(at: string): void {
  execFileSync("umount", [at]);
}

describe("publish faults in the real shell", () => {
  let world: ShellDisplay;
  let root: TestRoot;
  let driver: WebDriver;
  let session: Session;
  let origin = "";
  let out = "";
  let host: CadHostProcess | undefined;
  let client: CadClient;
  const hosts: CadHostProcess[] = [];

  const plotJson = async <T>(path: string, init?: RequestInit): Promise<T> => {
    const reply = await fetch(`${origin}${path}`, init);
    if (!reply.ok) throw new Error(`${path}: ${reply.status} ${await reply.text()}`);
    return (await reply.json()) as T;
  };

  const shot = async (name: string) => saveArtifact(FILE, `${name}.png`, await session.screenshot());

  const runtimeOrigin = (previous = "") =>
    waitFor(
      "the Plot service the shell starts",
      () => {
        const file = join(root.home, ...RUNTIME_JSON);
        if (!existsSync(file)) return undefined;
        const runtime = JSON.parse(readFileSync(file, "utf8")) as { origin: string; pid: number; instanceId: string };
        return runtime.instanceId !== previous ? runtime : undefined;
      },
      60_000,
    );

  async function startHost(name: string): Promise<void> {
    host = startCadHost(cadHost, bundle, join(root.root, name), root.env, [DRAWING]);
    hosts.push(host);
    client = await waitForReadyClient(origin, host);
  }

  // VKPLOT in the drawing opens the current-document page for its client; the frames are
  // recognised with their papers.
  async function openCurrentDocument(): Promise<void> {
    await host!.control("type", { text: "VKPLOT" });
    await session.waitForScript(
      "the current-document page with the drawing's frames",
      `const page = document.querySelector('[data-page="model-batch"][data-client-id="${client.clientId}"]');
       const rows = document.querySelectorAll('[data-testid=current-document-page] tbody tr');
       return page && !document.getElementById("startup-overlay") && rows.length === ${FRAMES} ? true : null`,
      60_000,
    );
  }

  const clickButton = (name: string, within = "body") =>
    session.execute<boolean>(
      `const [name, within] = arguments;
       const scope = document.querySelector(within);
       const b = scope && [...scope.querySelectorAll("button")].find((e) =>
         (e.getAttribute("aria-label") || e.textContent || "").trim().includes(name));
       if (!b || b.disabled) return false;
       b.click();
       return true;`,
      [name, within],
    );

  async function startPublish(): Promise<void> {
    await waitFor("the publish button", async () => ((await clickButton("Publish / Print")) ? true : undefined), 30_000);
    await session.waitForScript("the progress dialog", `return document.querySelector('[aria-labelledby="publish-progress-title"]')`, 30_000);
  }

  // The run's end as the user sees it: the results toast, then its report.
  async function runEnd(name: string): Promise<{ toast: string; status: string; log: string }> {
    const toast = await session.waitForScript<string>(
      "the results toast",
      `const t = document.querySelector('[data-testid="results-toast"]'); return t ? t.textContent : null`,
      120_000,
    );
    await waitFor("the Details button", async () => ((await clickButton("Details", '[data-testid="results-toast"]')) ? true : undefined));
    const report = await session.waitForScript<{ status: string; log: string }>(
      "the report",
      `const s = document.querySelector('[data-testid="results-report-status"]');
       const log = document.querySelector('[aria-labelledby="results-report-title"] pre');
       return s ? { status: s.textContent, log: log ? log.textContent : "" } : null`,
    );
    saveArtifact(FILE, `${name}-report.txt`, `${toast}\n${report.status}\n${report.log}\n`);
    // The end of the log (where the failures are) in view, once the panel's fade settled.
    await session.execute(
      `const log = document.querySelector('[aria-labelledby="results-report-title"] pre'); if (log) log.scrollTop = log.scrollHeight; return null;`,
    );
    await new Promise((r) => setTimeout(r, 1000));
    await shot(name);
    await clickButton("Close", '[aria-labelledby="results-report-title"]');
    return { toast, ...report };
  }

  // The first frame's PDF is written and the CAD program is writing the second one.
  const secondFramePlotting = () =>
    waitFor(
      "the second frame to be plotting",
      () => (pdfsUnder(out).length === 1 && filesUnder(out).some((f) => f.endsWith(".part")) ? true : undefined),
      60_000,
      20,
    );

  async function latestTask(): Promise<HistoryTask> {
    const list = await plotJson<{ items: HistoryTask[] }>("/api/publish-history?limit=5");
    return plotJson<HistoryTask>(`/api/publish-history/${list.items[0]!.id}`);
  }

  // The next publish in the same window writes every frame.
  async function publishesAgain(after: string): Promise<void> {
    emptyFolder(out);
    await startPublish();
    const end = await runEnd(`${after}-then-published`);
    expect(end.toast).toContain(`${FRAMES}/${FRAMES}`);
    const pdfs = pdfsUnder(out);
    expect(pdfs).toHaveLength(FRAMES);
    for (const pdf of pdfs) expect(qpdfChecks(pdf)).toBe(true);
    expect((await latestTask()).status).toBe("success");
  }

  beforeAll(async () => {
    world = await startShellDisplay({ PELVAR_SHELL_EXECUTABLE: shell });
    ({ root, driver } = world);
    out = join(root.root, "published");
    mkdirSync(out, { recursive: true });
    session = await driver.newSession(shell, ["--automation"]);
    await waitFor("the main window's webview", () => switchToWindow(session, "main").then(() => true), 30_000);
    await session.execute(`localStorage.setItem("draftory_onboarding_completed", "true"); return null;`);
    origin = (await runtimeOrigin()).origin;
    // The output folder and mode are read when the CAD client's drawing becomes ready.
    await plotJson("/api/userprefs/batch", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ saveDir: out, outputMode: "single" }),
    });
    await startHost("cad-1");
    await openCurrentDocument();
  }, 180_000);

  afterAll(async () => {
    for (const [i, h] of hosts.entries()) {
      const code = await h.process.stop();
      if (code !== 0 && code !== null) saveArtifact(FILE, `cad-host-${i}.log`, h.process.output());
    }
    await stopShellDisplay(world, session);
  });

  const failureArtifacts = async (name: string) => {
    await shot(`${name}-failure`).catch(() => undefined);
    await session
      .execute<string>("return document.body ? document.body.innerText : ''")
      .then((text) => saveArtifact(FILE, `${name}-failure.txt`, text))
      .catch(() => undefined);
    saveArtifact(FILE, `${name}-driver.log`, driver.output());
    if (host) saveArtifact(FILE, `${name}-cad-host.log`, host.process.output());
  };

  it("a read-only output folder: every frame fails with the reason and nothing is written", async () => {
    emptyFolder(out);
    const mounted = tryMount("ro,size=1m", out);
    if (!mounted) chmodSync(out, 0o555);
    try {
      await startPublish();
      const end = await runEnd("read-only-folder");
      expect(end.toast).toContain(`0/${FRAMES}`);
      expect(end.status).toBe("Task status: publishing failed");
      expect(end.log).toContain("read-only");
      expect(filesUnder(out)).toEqual([]);
      expect(await latestTask()).toMatchObject({ status: "failed", successCount: 0, failureCount: FRAMES });
    } catch (failure) {
      await failureArtifacts("read-only-folder");
      throw failure;
    } finally {
      if (mounted) unmount(out);
      else chmodSync(out, 0o755);
    }
    await publishesAgain("read-only-folder");
  }, 300_000);

  it("a full disk: every frame fails with the reason and no partial PDF is left", async () => {
    emptyFolder(out);
    const mounted = tryMount("size=64k", out);
    if (mounted) {
      // Fill the small file system to its last byte.
      const chunk = Buffer.alloc(4096, 1);
      try {
        for (let i = 0; i < 64; i += 1) writeFileSync(join(out, `.filler-${i}`), chunk);
      } catch {
        // ENOSPC: the disk is full
      }
    } else {
      await host!.control("fault", { call: "writePlotFile" });
    }
    try {
      if (mounted) expect(statfsSync(out).bavail).toBe(0);
      await startPublish();
      const end = await runEnd("disk-full");
      expect(end.toast).toContain(`0/${FRAMES}`);
      expect(end.status).toBe("Task status: publishing failed");
      // The injected failure leaves free space, so only a real full disk is named as such.
      expect(end.log).toContain(mounted ? "the disk is full" : "Failed: Error: endDocument 60");
      expect(pdfsUnder(out)).toEqual([]);
      expect(filesUnder(out).filter((f) => !/\.filler-\d+$/.test(f))).toEqual([]);
      expect(await latestTask()).toMatchObject({ status: "failed", failureCount: FRAMES });
    } catch (failure) {
      await failureArtifacts("disk-full");
      throw failure;
    } finally {
      if (mounted) unmount(out);
      else await host!.control("clearFaults", {});
    }
    await publishesAgain("disk-full");
  }, 300_000);

  it("the CAD program quits mid-publish: the plotted frame stays, the rest fail with the reason", async () => {
    try {
      emptyFolder(out);
      // The second frame's plot takes long enough for the CAD program to go in the middle.
      await host!.control("fault", { call: "beginPage", delayMs: 60_000, skip: 1 });
      await startPublish();
      await secondFramePlotting();
      await host!.process.stop("SIGKILL");
      const end = await runEnd("cad-quit");
      expect(end.toast).toContain(`1/${FRAMES}`);
      expect(end.status).toBe("Task status: partially failed");
      expect(end.log).toContain("CAD");
      const pdfs = pdfsUnder(out);
      expect(pdfs).toHaveLength(1);
      for (const pdf of pdfs) expect(qpdfChecks(pdf)).toBe(true);
      // What else is left is the CAD engine's own hidden file of the page it was writing.
      const rest = filesUnder(out).filter((f) => !pdfs.includes(f));
      expect(rest.every((f) => basename(f).startsWith(".") && f.endsWith(".part"))).toBe(true);
      expect(await latestTask()).toMatchObject({ status: "partial", successCount: 1, failureCount: FRAMES - 1 });
      // The user starts the CAD program again and publishes from it.
      await startHost("cad-2");
      await openCurrentDocument();
      await publishesAgain("cad-quit");
    } catch (failure) {
      await failureArtifacts("cad-quit");
      throw failure;
    }
  }, 300_000);

  it("the Plot service is killed mid-publish: the run ends with the reason and the window brings the service back", async () => {
    try {
      emptyFolder(out);
      const runtime = await runtimeOrigin();
      await host!.control("fault", { call: "beginPage", delayMs: 5_000, skip: 1 });
      await startPublish();
      await secondFramePlotting();
      const killed = await latestTask();
      expect(killed.status).toBe("running");
      process.kill(runtime.pid, "SIGKILL");
      const end = await runEnd("plot-service-killed");
      expect(end.toast).toContain(`1/${FRAMES}`);
      expect(end.status).toBe("Task status: partially failed");
      expect(end.log).toContain("The Plot service stopped answering, so this sheet was not published");
      // The CAD program finishes the frame it was plotting; every PDF there is whole.
      for (const pdf of pdfsUnder(out)) expect(qpdfChecks(pdf)).toBe(true);

      // The window says the service is not running; Home starts it again, the CAD
      // program's plug-in finds it, and the user goes back to the drawing.
      await session.waitForScript("the service-offline notice", `return document.body.innerText.includes("The Plot service is not running") || null`, 30_000);
      await shot("plot-service-killed-offline");
      await waitFor("the Back to Home button", async () => ((await clickButton("Back to Home")) ? true : undefined), 30_000);
      origin = (await runtimeOrigin(runtime.instanceId)).origin;
      const pid = host!.process.child.pid;
      client = await waitFor(
        "the plug-in to register with the new service",
        async () => {
          const clients = (await fetch(`${origin}/api/clients`).then((r) => r.json())) as CadClient[];
          return clients.find((c) => c.connected && c.documentReady && c.processId === pid);
        },
        45_000,
      );
      // The run's last history write, made again once the service is back, marks it.
      const marked = await waitFor(
        "the history to mark the run",
        async () => {
          const task = await plotJson<HistoryTask>(`/api/publish-history/${killed.id}`);
          return task.status !== "running" ? task : undefined;
        },
        60_000,
        500,
      );
      expect(marked).toMatchObject({ status: "partial", successCount: 1, failureCount: FRAMES - 1 });
      await host!.control("clearFaults", {});
      await openCurrentDocument();
      await publishesAgain("plot-service-killed");
      expect(await hostMisuse(host!)).toEqual([]);
    } catch (failure) {
      await failureArtifacts("plot-service-killed");
      throw failure;
    }
  }, 300_000);
});
